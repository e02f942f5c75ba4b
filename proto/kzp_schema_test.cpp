// Golden-byte and parse-rule tests of the signalling schema. The vectors are
// shared with kzp_schema_crosscheck.py, which runs them on the pure-Python
// protobuf runtime.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "protoc_out/kzpgpb/kzp_base.pb.h"
#include "protoc_out/kzpgpb/kzp_c2c.pb.h"
#include "protoc_out/kzpgpb/kzp_c2cs.pb.h"
#include "protoc_out/kzpgpb/kzp_c2ds.pb.h"
#include "protoc_out/kzpgpb/kzp_c2gk.pb.h"
#include "protoc_out/kzpgpb/kzp_c2mcs.pb.h"
#include "protoc_out/kzpgpb/kzp_c2mrs.pb.h"
#include "protoc_out/kzpgpb/kzp_c2ps.pb.h"
#include "protoc_out/kzpgpb/kzp_error_code.pb.h"
#include "protoc_out/kzpgpb/kzp_s2gk.pb.h"
#include "testing/hex/hex.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;

// One file descriptor per schema file; naming a class of each file also
// keeps every generated object in the link.
std::vector<const FileDescriptor*> SchemaFiles() {
  // Callers do not depend on the order: one indexes the files by name, the other looks each
  // message up by its full name. Leaving a file out lowers the totals that EmptyBodies and
  // ImportsAndDeclarationsInOrder check.
  return {
      kzp::KzpHead::descriptor()->file(),
      kzp::ErrorCode_descriptor()->file(),
      kzp::StartProjectionRequest::descriptor()->file(),
      kzp::JoinConfRequest::descriptor()->file(),
      kzp::ConnectionHeartbeat::descriptor()->file(),
      kzp::CallPingRequest::descriptor()->file(),
      kzp::SetupCallRequest::descriptor()->file(),
      kzp::NotifySetupCallRequest::descriptor()->file(),
      kzp::PsRegisterRequest::descriptor()->file(),
      kzp::RegisterServerRequest::descriptor()->file(),
  };
}

// Creates an empty message from a name the vector file gives at run time, such as "kzp.Roster".
// The generated pool knows only schema types linked into this binary; any other name returns null,
// so callers assert on the result. The caller owns the message.
std::unique_ptr<Message> NewMessage(const std::string& full_name) {
  const Descriptor* d =
      google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(full_name);
  if (d == nullptr) return nullptr;
  // The factory keeps the prototype and shares it, so it is never filled in or freed here; New()
  // makes the separate instance that is handed out.
  const Message* prototype =
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(d);
  return std::unique_ptr<Message>(prototype->New());
}

using testing_hex::Unhex;

// Bytes as the vectors file writes them: "0D 15 ...".
std::string Hex(const std::string& bytes) { return testing_hex::Hex(bytes, " ", testing_hex::HexCase::kUpper); }

// Strips spaces and tabs only. For " ok\t" the first kept index is 1 and the last is 2, so the
// length is 2 - 1 + 1 = 2. A blank string returns early because there is no first index to cut
// from.
std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Splits a cell on runs of whitespace. A lone "-" stands for an empty list, so a file without
// imports or enums still has a visible cell.
std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> out;
  if (s == "-") return out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// `line` is the one-based line in the vector file and is used for failure messages. cells[0] is
// the kind the row is grouped under, so a row's own data starts at cells[1].
struct Row {
  int line;
  std::vector<std::string> cells;
};

// Rows of the shared vector file, grouped by their first cell.
const std::map<std::string, std::vector<Row>>& Rows() {
  // Built once, on first use, and never deleted, so the row references that RowsOf and the tests
  // hold stay valid until the process ends.
  static const auto* rows = [] {
    auto* m = new std::map<std::string, std::vector<Row>>;
    // If the file cannot be opened the loop reads nothing and the map stays empty without an error
    // here. Loops over its rows would then pass without testing anything, which is why tests
    // assert that rows exist.
    std::ifstream in(KZP_SCHEMA_VECTORS);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      // Skipped blank and comment lines still advance n, so reported numbers match the file.
      if (Trim(line).empty() || Trim(line)[0] == '#') continue;
      Row row{n, {}};
      std::string cell;
      std::istringstream cells(line);
      while (std::getline(cells, cell, '|')) row.cells.push_back(Trim(cell));
      // getline yields no cell after a final separator: "a|b|" gives only "a" and "b". This adds
      // the empty third cell, so a row whose last column is empty keeps its full column count.
      if (!line.empty() && line.back() == '|') row.cells.push_back("");
      (*m)[row.cells[0]].push_back(row);
    }
    return m;
  }();
  return *rows;
}

// An unknown kind gives a shared empty list, not an error, so a misspelt kind looks like a table
// without rows.
const std::vector<Row>& RowsOf(const std::string& kind) {
  static const std::vector<Row> kNone;
  auto it = Rows().find(kind);
  return it == Rows().end() ? kNone : it->second;
}

TEST(KzpSchemaVectorsTest, FileIsReadable) {
  ASSERT_FALSE(RowsOf("vec").empty()) << KZP_SCHEMA_VECTORS;
  for (const Row& row : RowsOf("vec")) EXPECT_EQ(row.cells.size(), 8u) << "line " << row.line;
}

// Every vector: parse result, parsed content, bytes written again (unknown
// fields after the known ones) and, where marked, the bytes a built message
// writes.
TEST(KzpSchemaVectorsTest, ParseAndBuild) {
  for (const Row& row : RowsOf("vec")) {
    // This has to be an ASSERT: it leaves the test before the fixed indexes up to cells[7] are
    // read from a short row.
    ASSERT_EQ(row.cells.size(), 8u) << "line " << row.line;
    const std::string& name = row.cells[1];
    const std::string& type = row.cells[2];
    const bool want_ok = row.cells[3] == "ok";
    const std::string wire = Unhex(row.cells[4]);
    const std::string& content = row.cells[5];
    // "-" means that writing the parsed message gives back the input bytes. A row needs its own
    // bytes here when the two differ, for instance when an unknown field came before a known one
    // on the wire.
    const std::string again = row.cells[6] == "-" ? wire : Unhex(row.cells[6]);
    const bool build = row.cells[7].find("build") != std::string::npos;
    SCOPED_TRACE(name + " (line " + std::to_string(row.line) + ")");

    std::unique_ptr<Message> msg = NewMessage(type);
    ASSERT_NE(msg, nullptr) << type;
    // In proto2 this fails for malformed bytes and also for well-formed bytes that lack a required
    // field, so a failing vector may be either.
    const bool ok = msg->ParseFromString(wire);
    EXPECT_EQ(ok, want_ok);
    // Without a successful parse there is no content to compare. A vector that parsed against
    // expectation has already been reported by the line above.
    if (!ok || !want_ok) continue;

    std::unique_ptr<Message> expected(msg->New());
    google::protobuf::TextFormat::Parser parser;
    // Lets the text leave out required fields at this stage; only rows marked "build" must be
    // complete, which IsInitialized() checks below.
    parser.AllowPartialMessage(true);
    ASSERT_TRUE(parser.ParseFromString(content, expected.get())) << content;

    // The comparison with the text form uses a copy, because discarding unknown fields from msg
    // itself would lose the bytes that the rewrite check below needs.
    std::unique_ptr<Message> known(msg->New());
    known->CopyFrom(*msg);
    known->DiscardUnknownFields();
    // Comparing bytes also compares presence: in proto2 a field explicitly set to its default is
    // written, while an unset one is not.
    EXPECT_EQ(Hex(known->SerializePartialAsString()), Hex(expected->SerializePartialAsString()))
        << msg->DebugString();
    EXPECT_EQ(Hex(msg->SerializeAsString()), Hex(again));
    EXPECT_EQ(msg->ByteSizeLong(), again.size());
    // Here the message comes from the text alone and must reproduce the input exactly, so "build"
    // suits only vectors whose wire form is already what the serializer writes.
    if (build) {
      EXPECT_TRUE(expected->IsInitialized());
      EXPECT_EQ(Hex(expected->SerializeAsString()), Hex(wire));
    }
  }
}

// Only messages without required fields parse from an empty body.
TEST(KzpSchemaVectorsTest, EmptyBodies) {
  ASSERT_EQ(RowsOf("empty_ok").size(), 1u);
  const std::vector<std::string> allowed = Words(RowsOf("empty_ok")[0].cells[1]);
  int messages = 0;
  for (const FileDescriptor* file : SchemaFiles()) {
    // Visits top-level messages only; nested types are neither parsed nor counted in the total
    // below.
    for (int i = 0; i < file->message_type_count(); ++i) {
      const std::string name = file->message_type(i)->full_name();
      SCOPED_TRACE(name);
      std::unique_ptr<Message> msg = NewMessage(name);
      ASSERT_NE(msg, nullptr);
      // The list works both ways: a listed message must accept an empty body and an unlisted one
      // must refuse it, so adding the first required field to a listed message fails here.
      const bool want_ok = std::find(allowed.begin(), allowed.end(), name) != allowed.end();
      EXPECT_EQ(msg->ParseFromString(""), want_ok);
      ++messages;
    }
  }
  // The sum is 106. Adding or removing a top-level message in any of the schema files means
  // changing it.
  EXPECT_EQ(messages, 10 + 10 + 30 + 8 + 6 + 8 + 8 + 5 + 21);
}

TEST(KzpSchemaVectorsTest, UnsetFieldsReadTheirDefaults) {
  ASSERT_FALSE(RowsOf("default").empty());
  for (const Row& row : RowsOf("default")) {
    const std::string& type = row.cells[1];
    const std::string& field = row.cells[2];
    const std::string& value = row.cells[3];
    SCOPED_TRACE(type + "." + field);
    std::unique_ptr<Message> msg = NewMessage(type);
    ASSERT_NE(msg, nullptr);
    const FieldDescriptor* fd = msg->GetDescriptor()->FindFieldByName(field);
    ASSERT_NE(fd, nullptr);
    const auto* refl = msg->GetReflection();
    // Proves the field is unset, so the value read below is the declared default and not stored
    // data.
    EXPECT_FALSE(refl->HasField(*msg, fd));
    std::string got;
    switch (fd->cpp_type()) {
      case FieldDescriptor::CPPTYPE_ENUM: got = refl->GetEnum(*msg, fd)->name(); break;
      case FieldDescriptor::CPPTYPE_INT32: got = std::to_string(refl->GetInt32(*msg, fd)); break;
      case FieldDescriptor::CPPTYPE_INT64: got = std::to_string(refl->GetInt64(*msg, fd)); break;
      // Only enum, int32 and int64 defaults can be listed; a row for a field of another type needs
      // its own case above.
      default: FAIL() << "unexpected field type";
    }
    EXPECT_EQ(got, value);
  }
}

TEST(KzpSchemaFilesTest, ImportsAndDeclarationsInOrder) {
  std::map<std::string, const FileDescriptor*> by_name;
  for (const FileDescriptor* f : SchemaFiles()) by_name[f->name()] = f;
  // A file listed twice in SchemaFiles() would collapse into one key and make this count too
  // small.
  ASSERT_EQ(by_name.size(), 10u);
  ASSERT_EQ(RowsOf("file").size(), 10u);
  for (const Row& row : RowsOf("file")) {
    SCOPED_TRACE(row.cells[1]);
    // Indexing inserts a null entry for a name that is not a schema file, which the next line
    // turns into a failure.
    const FileDescriptor* f = by_name[row.cells[1]];
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->package(), "kzp");
    EXPECT_EQ(f->syntax(), FileDescriptor::SYNTAX_PROTO2);
    EXPECT_FALSE(f->options().java_package().empty());
    EXPECT_EQ(f->service_count(), 0);
    EXPECT_EQ(f->extension_count(), 0);
    std::vector<std::string> imports, messages, enums;
    for (int i = 0; i < f->dependency_count(); ++i) imports.push_back(f->dependency(i)->name());
    for (int i = 0; i < f->message_type_count(); ++i) messages.push_back(f->message_type(i)->name());
    for (int i = 0; i < f->enum_type_count(); ++i) enums.push_back(f->enum_type(i)->name());
    // These compare sequences, not sets: reordering imports or declarations in a schema file fails
    // even if nothing was added or removed.
    EXPECT_EQ(imports, Words(row.cells[2]));
    EXPECT_EQ(messages, Words(row.cells[3]));
    EXPECT_EQ(enums, Words(row.cells[4]));
  }
}

// Lists the values in the order the schema declares them, not by number, so it can be compared
// directly with the file order that Table() keeps.
std::vector<std::pair<int, std::string>> Declared(const google::protobuf::EnumDescriptor* e) {
  std::vector<std::pair<int, std::string>> out;
  for (int i = 0; i < e->value_count(); ++i) out.emplace_back(e->value(i)->number(), e->value(i)->name());
  return out;
}

std::vector<std::pair<int, std::string>> Table(const std::string& kind) {
  std::vector<std::pair<int, std::string>> out;
  for (const Row& row : RowsOf(kind)) out.emplace_back(std::stoi(row.cells[1]), row.cells[2]);
  return out;
}

TEST(KzpSchemaEnumsTest, MsgTypeHas92ValuesInDeclarationOrder) {
  const auto declared = Declared(kzp::MsgType_descriptor());
  EXPECT_EQ(declared.size(), 92u);
  EXPECT_EQ(declared, Table("msgtype"));
  // Declaration order departs from numeric order only for 2337.
  std::vector<int> numbers;
  for (const auto& v : declared) numbers.push_back(v.first);
  const auto layout = std::find(numbers.begin(), numbers.end(), 2337);
  ASSERT_NE(layout, numbers.end());
  // 2337 is declared directly before 2329. Once it is taken out, the remaining numbers must
  // ascend. The neighbour is checked first because erase invalidates the iterator.
  EXPECT_EQ(*(layout + 1), 2329);
  numbers.erase(layout);
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
}

TEST(KzpSchemaEnumsTest, EveryResponseIsItsRequestPlusOne) {
  const auto* e = kzp::MsgType_descriptor();
  int responses = 0;
  for (int i = 0; i < e->value_count(); ++i) {
    const std::string name = e->value(i)->name();
    const auto pos = name.rfind("_RESPONSE");
    // Accepts the suffix only at the very end of the name; "_RESPONSE" has 9 characters, so
    // "X_RESPONSE" passes with position 1 + 9 = size 10.
    if (pos == std::string::npos || pos + 9 != name.size()) continue;
    SCOPED_TRACE(name);
    const auto* request = e->FindValueByName(name.substr(0, pos) + "_REQUEST");
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(e->value(i)->number(), request->number() + 1);
    ++responses;
  }
  // Keeps the test from passing emptily if the naming changed and the loop matched few or no
  // values.
  EXPECT_GT(responses, 30);
}

TEST(KzpSchemaEnumsTest, ValidityTests) {
  // Validity means being declared, not lying within a range: 767 and 770 enclose the declared pair
  // 768 and 769, and 2330 and 2335 lie in the gap between 2329 and 2336.
  for (int n : {6, 41, 264, 767, 770, 1543, 1561, 1800, 2330, 2335, 2338, -1}) {
    EXPECT_FALSE(kzp::MsgType_IsValid(n)) << n;
  }
  for (int n : {0, 768, 769, 2329, 2336, 2337}) EXPECT_TRUE(kzp::MsgType_IsValid(n)) << n;

  EXPECT_EQ(Declared(kzp::ErrorCode_descriptor()), Table("errorcode"));
  for (int n = 0; n <= 40; ++n) EXPECT_TRUE(kzp::ErrorCode_IsValid(n)) << n;
  EXPECT_FALSE(kzp::ErrorCode_IsValid(-1));
  EXPECT_FALSE(kzp::ErrorCode_IsValid(41));

  for (int n = 3; n <= 19; ++n) EXPECT_FALSE(kzp::Operation_IsValid(n)) << n;
  EXPECT_TRUE(kzp::Operation_IsValid(33));
  EXPECT_FALSE(kzp::Operation_IsValid(34));
  EXPECT_FALSE(kzp::Address_Type_IsValid(0));
  EXPECT_FALSE(kzp::ChannelFlag_IsValid(2));
  EXPECT_TRUE(kzp::ChannelFlag_IsValid(3));
  EXPECT_FALSE(kzp::IdType_IsValid(0));
  EXPECT_FALSE(kzp::ChannelNotifyCode_IsValid(0));
  EXPECT_FALSE(kzp::NoStreamProjectionCommand_IsValid(3));
  EXPECT_FALSE(kzp::QuotaType_IsValid(4));
}

// The generated operations the frame codec relies on.
TEST(KzpSchemaApiTest, HeaderIsAlwaysTenBytes) {
  kzp::KzpHead head;
  EXPECT_FALSE(head.IsInitialized());
  // Setting a required field to zero still marks it present, so both fields are written. Each
  // takes one tag byte and four fixed-width value bytes, 2 * (1 + 4) = 10, whatever the values.
  head.set_msg_type(0);
  head.set_msg_size(0);
  EXPECT_EQ(head.ByteSizeLong(), 10u);
  char buf[10];
  // A buffer one byte too small is refused, not filled with a truncated header.
  EXPECT_FALSE(head.SerializeToArray(buf, 9));
  ASSERT_TRUE(head.SerializeToArray(buf, sizeof(buf)));
  EXPECT_EQ(Hex(std::string(buf, sizeof(buf))), "0D 00 00 00 00 15 00 00 00 00");

  kzp::StopConferenceRequest stop;
  EXPECT_EQ(stop.ByteSizeLong(), 0u);
  EXPECT_TRUE(stop.SerializeToArray(buf, 0));
}

TEST(KzpSchemaApiTest, UndeclaredEnumNumberGoesToUnknownFields) {
  kzp::StartProjectionRequest req;
  // The last two bytes are field 4 with the varint 5: tag 0x20 is 4 << 3 with wire type 0. The
  // enum does not declare 5, yet the parse succeeds and the field reads as unset.
  ASSERT_TRUE(req.ParseFromString(Unhex("0A 01 61 10 01 20 05")));
  EXPECT_FALSE(req.has_peer_render_layout());
  EXPECT_EQ(req.peer_render_layout(), kzp::Render_Layout_Horizontal);
  const auto& unknown = req.GetReflection()->GetUnknownFields(req);
  ASSERT_EQ(unknown.field_count(), 1);
  EXPECT_EQ(unknown.field(0).number(), 4);
  EXPECT_EQ(unknown.field(0).varint(), 5u);
  EXPECT_NE(req.DebugString().find("4: 5"), std::string::npos) << req.DebugString();
}

TEST(KzpSchemaApiTest, TextFormFollowsFieldNumbers) {
  kzp::Roster roster;
  roster.set_user_id(7);
  roster.set_id("a");
  roster.set_nick("n");
  roster.set_role(kzp::ATTENDEE);
  roster.set_status(kzp::USER_JOIN);
  // The text lists id before user_id although user_id was set first and is declared first, as the
  // descriptor check below shows. The printed order follows field numbers.
  EXPECT_EQ(roster.DebugString(),
            "id: \"a\"\nuser_id: 7\nnick: \"n\"\nrole: ATTENDEE\nstatus: USER_JOIN\n");
  EXPECT_EQ(kzp::Roster::descriptor()->field(0)->name(), "user_id");
}

TEST(KzpSchemaApiTest, ClearRestoresDeclaredDefaults) {
  kzp::JoinConfResponse join;
  // An explicit zero counts as present and differs from unset; after Clear() the getter returns
  // the declared 90, not zero.
  join.set_report_interval(0);
  EXPECT_TRUE(join.has_report_interval());
  join.Clear();
  EXPECT_FALSE(join.has_report_interval());
  EXPECT_EQ(join.report_interval(), 90);

  kzp::ChannelNotify notify;
  notify.set_notify_code(kzp::ChannelNotifyCode_Reject_Data);
  notify.Clear();
  EXPECT_EQ(notify.notify_code(), kzp::ChannelNotifyCode_Not_Found);

  kzp::ReserveCallRequest reserve;
  reserve.set_call_lifetime(5);
  reserve.Clear();
  EXPECT_EQ(reserve.call_lifetime(), 3600);
  // A default that was never set is not sent: the getter returns 3600 while the message takes no
  // bytes.
  EXPECT_EQ(reserve.ByteSizeLong(), 0u);
}

TEST(KzpSchemaApiTest, ServerHeartbeatSelfTestValues) {
  kzp::ServerHearbeatRequest hb;
  hb.set_server_id("dddd");
  hb.set_server_type(kzp::CALL_SERVER);
  std::string bytes;
  ASSERT_TRUE(hb.SerializeToString(&bytes));
  kzp::ServerHearbeatRequest back;
  ASSERT_TRUE(back.ParseFromString(bytes));
  EXPECT_EQ(back.server_id(), "dddd");
  EXPECT_EQ(back.server_type(), kzp::CALL_SERVER);
  // The unset field does not travel, so the parsed copy reports it absent and takes BAND_WIDTH
  // from the schema's default.
  EXPECT_FALSE(back.has_quota_type());
  EXPECT_EQ(back.quota_type(), kzp::BAND_WIDTH);
}

}  // namespace
