#pragma once
// The whole document information report as pdfprobe prints it.
#include <string>
#include <vector>

#include "probe_report.hpp"
#include "render/info_report.hpp"

namespace sarnitex::probe {

// Every field of the report under its own name (keys sorted), absent
// values null, the outline as a tree with "children".
ReportJson info_report_json(const render::DocumentInfoReport& report);

// FILE --report [--password PW] [--via object-layer|corvane]: the report of
// the guarded opener, or with --via the report pass over that source. A
// file that does not open: "pdfprobe: <message>", exit 1.
int probe_info_report(const std::string& path, const std::vector<std::string>& args);

// TARGET --named-dest NAME [--password PW]: {"page":N,"view":{...}} or null.
int probe_named_dest(const std::string& path, const std::vector<std::string>& args);

}  // namespace sarnitex::probe
