// Every container's field map beside the one table of canonical fields. The
// headers are included together on purpose: each constant they share must be
// defined once, or this file does not compile.
#include "tools/olnar-brelwick/src/lib/fields.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/olnar-brelwick/src/ape/ape_keys.h"
#include "tools/olnar-brelwick/src/asf/asf_values.h"
#include "tools/olnar-brelwick/src/caf/caf_fields.h"
#include "tools/olnar-brelwick/src/ilst/mp4_fields.h"
#include "tools/olnar-brelwick/src/lib/validators.h"
#include "tools/olnar-brelwick/src/media/generic_edit.h"
#include "tools/olnar-brelwick/src/media/generic_report.h"
#include "tools/olnar-brelwick/src/rich/edits.h"
#include "tools/olnar-brelwick/src/rich/report.h"

namespace olnar::brelwick {
namespace {

// One container's map as (field name, native name) pairs in its order.
struct ContainerColumn {
  std::string container;
  std::vector<std::pair<std::string_view, std::string>> rows;
};

std::vector<ContainerColumn> columns() {
  std::vector<ContainerColumn> out;
  ContainerColumn& generic = out.emplace_back(ContainerColumn{"generic", {}});
  for (const CanonicalField& r : CANONICAL_FIELDS)
    generic.rows.emplace_back(r.name, std::to_string(static_cast<int>(r.key)));
  ContainerColumn& id3 = out.emplace_back(ContainerColumn{"id3", {}});
  for (const Id3FieldRow& r : kId3FieldMap) id3.rows.emplace_back(r.field, r.frame);
  ContainerColumn& asf = out.emplace_back(ContainerColumn{"asf", {}});
  for (const asf::AsfFieldRow& r : asf::kAsfFieldMap) asf.rows.emplace_back(r.field, r.asf_name);
  ContainerColumn& ape = out.emplace_back(ContainerColumn{"ape", {}});
  for (const ApeFieldKey& r : APE_FIELD_KEYS) ape.rows.emplace_back(r.field, r.item_name);
  ContainerColumn& caf = out.emplace_back(ContainerColumn{"caf", {}});
  for (const CafFieldKeys& r : caf_field_keys()) caf.rows.emplace_back(r.field, r.keys.front());
  return out;
}

// Each map names the table's fields in the table's order, and no native
// name serves two fields (a column shifted or with a repeated entry shows
// here before it shows in a report).
TEST(FieldTable, EveryContainerMapFollowsTheTable) {
  for (const ContainerColumn& c : columns()) {
    SCOPED_TRACE(c.container);
    ASSERT_EQ(c.rows.size(), CANONICAL_FIELD_TABLE.size());
    std::set<std::string> natives;
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(c.rows[i].first, CANONICAL_FIELD_TABLE[i].name);
      EXPECT_TRUE(natives.insert(c.rows[i].second).second) << c.rows[i].second;
    }
  }
}

// The list flag each container carries is the table's, and the exact-name
// test refuses near misses.
TEST(FieldTable, MultiValueFields) {
  std::vector<std::string_view> listed;
  for (const FieldSpec& f : CANONICAL_FIELD_TABLE) {
    EXPECT_EQ(is_multi_value_field(f.name), f.multi) << f.name;
    EXPECT_EQ(find_caf_field(f.name)->multi, f.multi) << f.name;
    EXPECT_EQ(ilst::find_field(f.name)->multi, f.multi) << f.name;
    if (f.multi) listed.push_back(f.name);
  }
  EXPECT_EQ(std::vector<std::string_view>(MULTI_VALUE_FIELDS.begin(), MULTI_VALUE_FIELDS.end()),
            listed);
  for (std::string_view name : {"Title", "albumartist", "title ", "", "__values", "year"})
    EXPECT_FALSE(is_multi_value_field(name)) << name;
}

}  // namespace
}  // namespace olnar::brelwick
