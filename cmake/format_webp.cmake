# The WEBP reader: the library it is read through, and its tests.
option(VELDRIX_WITH_WEBP "Read WEBP pictures" ON)
