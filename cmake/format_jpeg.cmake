# The JPEG reader: the library it is read through, and its tests.
option(VELDRIX_WITH_JPEG "Read JPEG pictures" ON)
