"""What the package tests share: the options a test file needs, and failures
noted as they are found, for the tests that go on after a failed check to
report everything a long run finds."""

import pytest


def required_options(request, *names):
    """The command line's options (conftest.py declares them), after
    checking that each of `names` ("--platform", ...) was given."""
    options = request.config.option
    missing = [name for name in names if not getattr(options, name[2:].replace("-", "_"))]
    if missing:
        raise pytest.UsageError("give " + " ".join(missing))
    return options


class Failures(list):
    def check(self, condition, text):
        """Notes `text` as a failure unless `condition` holds; returns it."""
        if not condition:
            self.append(text)
            print("FAIL: " + text, flush=True)
        return condition

    def verify(self):
        """Fails the test with every failure noted."""
        noted = "\n".join(self)
        assert not self, f"{len(self)} failure(s):\n{noted}"
