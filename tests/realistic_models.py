"""Configuration models as applications write them, with checks that span several fields.

Random data almost never meet such checks (a handler must name a formatter defined beside it, a
job may only need jobs of the same pipeline), while the declared defaults do.
"""

from typing import Dict, List, Literal, Optional

from pydantic import Field

from tavrin import ConfigNode

Level = Literal["DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"]


class Formatter(ConfigNode):
    """Formatter

    How a record is written out."""

    format: str = "%(asctime)s %(levelname)s %(name)s: %(message)s"
    datefmt: Optional[str] = None


class Handler(ConfigNode):
    """Handler

    Where records go; `formatter` names one of the formatters."""

    kind: Literal["stream", "file"] = "stream"
    level: Level = "INFO"
    formatter: str = "plain"
    filename: Optional[str] = None

    def verify_constraints(self):
        if self.kind == "file" and not self.filename:
            raise ValueError("a file handler needs a filename")
        return self


class LoggerSettings(ConfigNode):
    """Logger

    The level and handlers of one named logger."""

    level: Level = "INFO"
    handlers: List[str] = ["console"]
    propagate: bool = False


class LoggingConfig(ConfigNode):
    """Logging

    The logging of the service, as logging.config.dictConfig takes it."""

    version: Literal[1] = 1
    formatters: Dict[str, Formatter] = {"plain": Formatter()}
    handlers: Dict[str, Handler] = {"console": Handler()}
    loggers: Dict[str, LoggerSettings] = {"app": LoggerSettings()}
    root_level: Level = "WARNING"

    def verify_constraints(self):
        for name, handler in self.handlers.items():
            if handler.formatter not in self.formatters:
                raise ValueError(f"handler {name!r} names unknown formatter {handler.formatter!r}")
        for name, settings in self.loggers.items():
            for handler in settings.handlers:
                if handler not in self.handlers:
                    raise ValueError(f"logger {name!r} names unknown handler {handler!r}")
        return self


class Job(ConfigNode):
    """Job

    One job of the pipeline; `needs` names the jobs that must finish first."""

    stage: Literal["build", "test", "deploy"] = "test"
    image: str = "python:3.11"
    script: List[str] = ["pytest -q"]
    needs: List[str] = Field(default_factory=list)


def default_jobs():
    return {
        "build": Job(stage="build", script=["pip wheel . -w dist"]),
        "test": Job(needs=["build"]),
        "publish": Job(stage="deploy", script=["twine upload dist/*"], needs=["test"]),
    }


class CIPipeline(ConfigNode):
    """Pipeline

    The jobs run on every push, in the order their `needs` give."""

    on: List[Literal["push", "pull_request", "tag"]] = ["push"]
    jobs: Dict[str, Job] = Field(default_factory=default_jobs)

    def verify_constraints(self):
        if not self.jobs:
            raise ValueError("a pipeline needs at least one job")
        for name, job in self.jobs.items():
            for need in job.needs:
                if need not in self.jobs or need == name:
                    raise ValueError(f"job {name!r} needs unknown job {need!r}")
        return self
