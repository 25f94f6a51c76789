"""The name of a hidden temporary, as the module names its own (library/disk/temporary_file.cpp):
the module's listing hides such a name and its sweep removes one left behind, so the viewer's
copies, written under it, get both; the cache keeper recognises the module's by it."""

import re
import secrets

TEMPORARY_PREFIX = ".tovrel-"
TEMPORARY_DIGITS = "0123456789abcdefghijklmnopqrstuv"
TEMPORARY_LENGTH = 10
TEMPORARY_NAME = re.compile(re.escape(TEMPORARY_PREFIX) + f"[{re.escape(TEMPORARY_DIGITS)}]{{{TEMPORARY_LENGTH}}}\\Z")


def temporary_name():
    return TEMPORARY_PREFIX + "".join(secrets.choice(TEMPORARY_DIGITS) for _ in range(TEMPORARY_LENGTH))


def is_temporary_name(name):
    return TEMPORARY_NAME.match(name) is not None
