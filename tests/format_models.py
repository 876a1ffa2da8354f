"""Models of three configuration formats as users write them for files found in the wild: a CI
workflow, a documentation site and a dependency-update schedule. They use what generated and
hand-written models of such formats use: hyphenated keys as aliases, fields named `title` and
`doc`, descriptions on every field, nodes inside lists and dict values, a deprecated field, and
unions of recursive models. Imported by the tests and, as `format_models:...`, by the command."""

from typing import Dict, List, Literal, Optional, Union

from pydantic import Field

from tavrin import ConfigNode

# ---- a CI workflow ----------------------------------------------------------------------------


class Step(ConfigNode):
    """Step

    One step of a job: shell commands to run, or an action to use."""

    name: Optional[str] = Field(None, description="The name shown in the log.")
    run: Optional[str] = Field(None, description="Shell commands to run.")
    uses: Optional[str] = Field(None, description="An action to use, as owner/repo@ref.")
    working_directory: Optional[str] = Field(
        None, alias="working-directory", description="The directory `run` starts in."
    )
    continue_on_error: bool = Field(
        False, alias="continue-on-error", description="Let the job go on when this step fails."
    )
    with_: Dict[str, str] = Field(
        default_factory=dict, alias="with", description="The inputs of the action."
    )


class Container(ConfigNode):
    """Service container

    A container that runs beside the job, such as a database."""

    image: str = Field("postgres:16", description="The image to run.")
    ports: List[str] = Field(default_factory=list, description="Ports published to the runner.")


class NormalJob(ConfigNode):
    """Job

    Steps that run one after the other on one runner."""

    runs_on: str = Field(alias="runs-on", description="The label of the runner.")
    needs: List[str] = Field(default_factory=list, description="Jobs that must finish first.")
    timeout_minutes: int = Field(
        360, alias="timeout-minutes", description="Minutes before the job is cancelled."
    )
    services: Dict[str, Container] = Field(
        default_factory=dict, description="Containers that run beside the job, by name."
    )
    steps: List[Step] = Field(
        default_factory=lambda: [Step(run="make test")], description="What the job does."
    )


class ReusableJob(ConfigNode):
    """Reusable workflow call

    A job that runs another workflow."""

    uses: str = Field(description="The workflow to call, as a path or owner/repo/path@ref.")
    secrets: Optional[str] = Field(None, description="`inherit` passes every secret on.")


class Workflow(ConfigNode):
    """Workflow

    A CI workflow: the jobs that run when the repository changes."""

    name: str = Field("CI", description="The name shown for the workflow.")
    on: List[str] = Field(
        default_factory=lambda: ["push"], description="The events that start the workflow."
    )
    env: Dict[str, str] = Field(default_factory=dict, description="Variables for every job.")
    jobs: Dict[str, Union[NormalJob, ReusableJob]] = Field(
        default_factory=lambda: {"test": NormalJob(**{"runs-on": "ubuntu-latest"})},
        description="The jobs, by id.",
    )


# ---- a documentation site ---------------------------------------------------------------------


class Page(ConfigNode):
    """Page

    A page of the site."""

    title: str = Field(description="The page's title in the menu.")
    doc: str = Field(description="The Markdown file of the page.")


class Section(ConfigNode):
    """Section

    A menu entry that holds further entries."""

    title: str = Field(description="The section's title in the menu.")
    children: List[Union[Page, "Section"]] = Field(
        default_factory=list, description="The entries of the section."
    )


Section.model_rebuild()


class Theme(ConfigNode):
    """Theme

    How the site looks."""

    name: str = Field("plain", description="The theme's name.")
    palette: Optional[str] = Field(
        None, deprecated="colors are set in the theme's own file", description="Old colors."
    )


class Site(ConfigNode):
    """Site

    A documentation site built from Markdown files."""

    title: str = Field("Manual", description="The site's name.")
    doc: str = Field("index.md", description="The start page.")
    base_url: str = Field("/", alias="base-url", description="Where the site is served.")
    theme: Theme = Theme()
    nav: List[Union[Page, Section]] = Field(
        default_factory=lambda: [Page(title="Home", doc="index.md")], description="The menu."
    )


# ---- a dependency-update schedule -------------------------------------------------------------


class Schedule(ConfigNode):
    """Schedule

    How often to look for new versions."""

    interval: Literal["daily", "weekly", "monthly"] = Field(
        "weekly", description="How often to check."
    )
    time: Optional[str] = Field(None, description="The time of day, as hh:mm.")


class Ignore(ConfigNode):
    """Ignored dependency"""

    dependency_name: str = Field(alias="dependency-name", description="The package to leave.")
    versions: List[str] = Field(default_factory=list, description="The versions to leave.")


class Update(ConfigNode):
    """Update

    One package manager in one directory."""

    package_ecosystem: Literal["pip", "npm", "docker", "github-actions"] = Field(
        "pip", alias="package-ecosystem", description="The package manager."
    )
    directory: str = Field("/", description="Where its manifest lies.")
    schedule: Schedule = Schedule()
    open_pull_requests_limit: int = Field(
        5, alias="open-pull-requests-limit", description="Open pull requests at most."
    )
    ignore: List[Ignore] = Field(default_factory=list, description="Dependencies to leave.")


class Dependabot(ConfigNode):
    """Dependency updates"""

    version: Literal[2] = Field(2, description="The version of the file format.")
    updates: List[Update] = Field(
        default_factory=lambda: [Update()], description="What to keep up to date."
    )


FORMATS = [Workflow, Site, Dependabot]


class Limits(ConfigNode):
    """Limits

    A required number: its blank template holds a placeholder that only a user can mend."""

    max_jobs: int = Field(alias="max-jobs", description="Jobs at once.")
    queue: str = Field("default", description="The queue to use.")
