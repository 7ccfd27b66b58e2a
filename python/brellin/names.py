"""Names and paths of the file system in device memory.

A name is up to 4 characters (letters, digits and `` !#$%&'-@^_`{}~``;
lower case is taken as upper case) with an extension in decimal, 0 to 127:
``DATA.0``, ``LOG.100``. A name without extension is a file of extension 0,
or a directory where a directory is meant (``LOGS``, stored with extension
127). Paths separate names with ``/`` or ``\\`` and always start at the root
(``LOGS/DAY1.0``, ``/LOGS/DAY1.0``). A name that breaks the rules raises
:class:`~brellin.BadName` naming the wrong character, before the device is
touched.
"""

from . import raw
from .errors import BadName

NAME_LENGTH = 4
NAME_PUNCTUATION = " !#$%&'-@^_`{}~"
EXT_DIRECTORY = 127
EXT_ADD_ONLY = 100
MAX_EXTENSION = 127
MAX_PATH_NAMES = 32  # names in one path; the file system itself nests 10 deep


class Name:
    """One parsed path component."""

    __slots__ = ("stored", "ext", "has_ext", "dot", "dotdot")

    def __init__(self, stored, ext, has_ext, dot=False, dotdot=False):
        self.stored = stored  # 4 bytes, upper case, padded with spaces
        self.ext = ext
        self.has_ext = has_ext
        self.dot = dot
        self.dotdot = dotdot

    def text(self, ext=None):
        return format_name(self.stored, self.ext if ext is None else ext)


class Path:
    """A parsed path: the directories from the root and the last component."""

    __slots__ = ("dirs", "leaf")

    def __init__(self, dirs, leaf):
        self.dirs = dirs  # list of Name, each a directory
        self.leaf = leaf  # Name, or None for the root itself

    def text(self, ext=None):
        parts = [d.text(EXT_DIRECTORY) for d in self.dirs]
        if self.leaf is not None:
            parts.append(self.leaf.text(ext))
        return "/".join(parts) or "/"


def _bad(text, why):
    return BadName(raw.BR_BAD_NAME, '"%s": %s' % (text, why))


def _is_name_character(c):
    return (c.isascii() and c.isalnum()) or (c != "" and c in NAME_PUNCTUATION)


def _printable(c):
    return "'%s'" % c if " " <= c <= "~" else "character U+%04X" % ord(c)


def parse_name(text):
    """One component: NAME, NAME.EXT, "." or ".."."""
    if text in (".", ".."):
        stored = text.encode("ascii").ljust(NAME_LENGTH)
        return Name(stored, EXT_DIRECTORY, False, dot=text == ".", dotdot=text == "..")
    base, dot, ext = text.partition(".")
    if not base:
        raise _bad(text, "the name part is empty")
    if len(base) > NAME_LENGTH:
        raise _bad(text, "a name has at most 4 characters")
    for c in base:
        if not _is_name_character(c):
            raise _bad(
                text,
                "the character %s is not allowed (letters, digits and %s only)" % (_printable(c), NAME_PUNCTUATION),
            )
    stored = base.upper().encode("ascii").ljust(NAME_LENGTH)
    if not dot:
        return Name(stored, 0, False)
    if not (ext.isascii() and ext.isdigit() and 1 <= len(ext) <= 3) or int(ext) > MAX_EXTENSION:
        raise _bad(text, "the extension must be a decimal number from 0 to 127")
    return Name(stored, int(ext), True)


def parse_path(text):
    """A path from the root; every component but the last is a directory."""
    if not isinstance(text, str):
        raise TypeError("a device path is a str, not %s" % type(text).__name__)
    parts = [p for p in text.replace("\\", "/").split("/") if p]
    if len(parts) > MAX_PATH_NAMES:
        raise _bad(text, "the path has too many names")
    dirs = []
    for part in parts[:-1]:
        name = parse_name(part)
        if name.has_ext and name.ext != EXT_DIRECTORY:
            raise _bad(text, "%s is not a directory name" % part)
        name.ext = EXT_DIRECTORY
        dirs.append(name)
    leaf = parse_name(parts[-1]) if parts else None
    return Path(dirs, leaf)


def format_name(stored, ext):
    """"DATA.0" for a file, "DATA" for a directory (trailing spaces dropped)."""
    text = "".join(chr(b) if 0x20 <= b < 0x7F else "?" for b in bytes(stored)).rstrip(" ")
    return text if ext == EXT_DIRECTORY else "%s.%d" % (text, ext)
