// The course of a handler that edits a stream by replacing spans of it:
// parse, report, and given edits, check them, plan the spans, write them and
// read the result back. Each container supplies the steps; the order, and
// what ends the course early, is the same for all of them.
#pragma once

#include <utility>

#include "platform/fail.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/lib/span_writer.h"
#include "tools/olnar-brelwick/src/lib/stream.h"
#include "tools/olnar-brelwick/src/lib/validators.h"

namespace olnar::brelwick {

// The steps, given as functions:
//   parse(stream)                               -> Result<Model>
//   report(model)                               -> Result<json::JsonValue>
//   check(model, report, edits object)          -> Result<C>, C testing false
//                                                  when the edits change nothing
//   plan(stream, model, report, edits, checked) -> Result<std::optional<Plan>>,
//                                                  none when nothing needs writing
//   read_back(stream, plan)                     -> Result<json::JsonValue>
// where Plan has `spans`, listed from the end of the stream backwards.
// Without edits, or with edits that change nothing, the answer is the report
// of the stream as it is.
template <typename Parse, typename Report, typename Check, typename Plan, typename ReadBack>
Result<json::JsonValue> run_span_edit(const CallerStream& stream, const json::JsonValue* edits,
                                      Parse parse, Report report_of, Check check, Plan plan_of,
                                      ReadBack read_back) {
  auto model = parse(stream);
  if (!model) return std::unexpected(model.error());
  auto report = report_of(*model);
  if (!report) return std::unexpected(report.error());
  if (edits == nullptr) return report;
  if (!edits->is_object()) return fail(kEditsNotObjectText);

  auto checked = check(*model, *report, edits->as_object());
  if (!checked) return std::unexpected(checked.error());
  if (!*checked) return report;
  auto plan = plan_of(stream, *model, *report, *edits, *checked);
  if (!plan) return std::unexpected(plan.error());
  if (!*plan) return report;
  if (auto written = replace_stream_spans(stream, (*plan)->spans); !written) {
    return std::unexpected(written.error());
  }
  return read_back(stream, **plan);
}

}  // namespace olnar::brelwick
