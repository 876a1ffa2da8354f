# The served page, made at build time: static/index.html with every `import "./page/NAME.mjs";` of
# its module script replaced by that module's code, its own import lines and `export` words
# removed. The modules share one scope once inlined, in the order the shell imports them, so the
# package serves one file that loads nothing beside it.
#   cmake -DPAGE_SHELL=static/index.html -DPAGE_OUTPUT=OUT -P cmake/inline_page.cmake
if(NOT PAGE_SHELL OR NOT PAGE_OUTPUT)
    message(FATAL_ERROR "usage: cmake -DPAGE_SHELL=... -DPAGE_OUTPUT=... -P inline_page.cmake")
endif()
get_filename_component(PAGE_SHELL "${PAGE_SHELL}" ABSOLUTE)
get_filename_component(shell_dir "${PAGE_SHELL}" DIRECTORY)
file(READ "${PAGE_SHELL}" page)
# The shell's note on how it is built says nothing true of the built page.
string(REGEX REPLACE "<!-- The modules under page/[^>]*-->\n" "" page "${page}")

# No semicolons in the matches: CMake would take them for list separators.
string(REGEX MATCHALL "\nimport \"\\./page/[a-z_]+\\.mjs\"" imports "${page}")
if(NOT imports)
    message(FATAL_ERROR "${PAGE_SHELL} imports no module of page/")
endif()
set(inlined "")
foreach(import IN LISTS imports)
    string(REGEX REPLACE ".*\"\\./(page/[a-z_]+\\.mjs)\"" "\\1" module "${import}")
    file(READ "${shell_dir}/${module}" code)
    string(REGEX REPLACE "(^|\n)import [^;]*;" "\\1" code "\n${code}")
    string(REGEX REPLACE "\nexport " "\n" code "${code}")
    if(code MATCHES "\n(import|export)[ {*]")
        message(FATAL_ERROR "${module}: only `import {...} from \"./NAME.mjs\";` and `export` before a "
                            "declaration can be inlined")
    endif()
    string(REGEX REPLACE "^\n+" "" code "${code}")
    string(REPLACE "${import};" "\n// ---- ${module} ----\n${code}" page "${page}")
    list(APPEND inlined "${shell_dir}/${module}")
endforeach()

# A module the shell forgets would be missing from the page without a word.
file(GLOB modules "${shell_dir}/page/*.mjs")
foreach(module IN LISTS modules)
    list(FIND inlined "${module}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "${PAGE_SHELL} does not import ${module}")
    endif()
endforeach()

file(WRITE "${PAGE_OUTPUT}" "${page}")
