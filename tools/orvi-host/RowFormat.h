// How a row text is shown: its values between the 0xAC separators, each
// shortened when asked, joined by the chosen separator.
#ifndef ORVI_TOOLS_ORVI_HOST_ROWFORMAT_H
#define ORVI_TOOLS_ORVI_HOST_ROWFORMAT_H

#include <string>
#include <string_view>

#include "Bytes.h"
#include "Options.h"

// Appends row, as options say it is shown, to shown.
void AppendRow(Bytes& shown, std::string_view row, const Options& options);

#endif
