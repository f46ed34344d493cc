/*
 * Opens and closes the CSV output by passing on to ByteWriter's functions.
 */
#include "csv_writer.h"

namespace veldrix {

bool create_csv_file(ByteWriter& csv, const std::string& name) { return open_writer(csv, name); }

bool close_csv_file(ByteWriter& csv) { return close_writer(csv); }

}  // namespace veldrix
