"""A pool of glyph and encoding names for the generated font tables."""


class NamePool:
    """Every name of the tables once, each ended by a zero byte, in one
    array; the tables hold offsets into it, so they are plain constants
    that need no relocation when the program starts. Offset 0 is the empty
    name that stands for "none"."""

    def __init__(self):
        self.data = bytearray(b"\0")
        self.offsets = {}

    def add(self, name):
        if name is None:
            return 0
        if not name:
            raise ValueError("an empty name cannot be pooled")
        if name not in self.offsets:
            self.offsets[name] = len(self.data)
            self.data += name.encode("ascii") + b"\0"
        return self.offsets[name]

    def emit(self, var):
        chunks = []
        for i in range(0, len(self.data), 24):
            chunks.append("  " + ", ".join(str(b) for b in self.data[i:i + 24]) + ",")
        return ["const char %s[] = {" % var] + chunks + ["};"]
