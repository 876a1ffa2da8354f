from tavrin._command import main
raise SystemExit(main())
