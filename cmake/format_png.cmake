# The PNG reader: the library it is read through, and its tests.
option(VELDRIX_WITH_PNG "Read PNG pictures" ON)
