# The TIFF reader: the library it is read through, and its tests.
option(VELDRIX_WITH_TIFF "Read TIFF pictures" ON)
