// Fuzzes the report path: any user file and limits file, in every view and
// format, give valid UTF-8, text without control characters but line feeds,
// CSV whose records all have the header's number of fields, and JSON that
// parses.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "format_check.h"
#include "report/board_report.h"
#include "report/render.h"

using namespace tolvane::report;
using tolvane::gen::csvRecords;
using tolvane::gen::validUtf8;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // First byte: where the limits file ends; second: the view.
  const std::size_t cut = std::min<std::size_t>(size - 2, data[0] * 4U);
  const std::string limits(reinterpret_cast<const char*>(data + 2), cut);
  const std::string users(reinterpret_cast<const char*>(data + 2 + cut), size - 2 - cut);
  RenderOptions options;
  options.view = static_cast<View>(data[1] % 4);
  options.withinDays = data[1];
  options.board = "/b";
  options.now = 1797422400;  // 2026-12-16
  for (const Format format : {Format::kText, Format::kCsv, Format::kJson}) {
    options.format = format;
    Output out;
    const auto renderer = makeRenderer(options, out);
    renderer->head();
    const BoardReport report = makeReportFromBytes(users, (data[1] & 0x80) != 0 ? nullptr : &limits,
                                                   options.now, *renderer);
    renderer->tail(report);
    if (!validUtf8(out.text)) std::abort();
    for (const std::string& w : report.warnings) {
      if (!validUtf8(w)) std::abort();
    }
    if (format == Format::kText) {
      for (const char c : out.text) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n') std::abort();
      }
    }
    if (format == Format::kCsv && !csvRecords(out.text)) std::abort();
    if (format == Format::kJson && nlohmann::json::parse(out.text, nullptr, false).is_discarded()) {
      std::abort();
    }
  }
  return 0;
}
