"""What the package tests share: failures noted as they are found, and the
closing line with the exit status."""


class Failures(list):
    def check(self, condition, text):
        """Notes `text` as a failure unless `condition` holds; returns it."""
        if not condition:
            self.append(text)
            print("FAIL: " + text, flush=True)
        return condition

    def report(self, passed):
        """Prints the count of failures, or `passed`; the exit status."""
        if self:
            print("%d failure(s)" % len(self))
            return 1
        print(passed)
        return 0
