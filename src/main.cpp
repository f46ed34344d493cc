#include "cli/run.h"

int main(int argc, char** argv) { return static_cast<int>(veldrix::run_conversion(argc, argv)); }
