"""How a corpus run ends when it cannot do its files' work."""


class UsageError(Exception):
    """A command line or table that no run can start from (exit status 2)."""
