#include "pix_conversion.h"

int main(int argc, char** argv) { return veldrix::run_conversion(argc, argv); }
