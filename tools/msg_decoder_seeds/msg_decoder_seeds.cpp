// Seeds of the frame decoder's fuzz target: for every message type the
// decoder builds a body for, one well-formed frame whose body has every field
// set (nested messages filled, one element in each repeated field), made from
// the schema's descriptors. The types are the decoder's own: every value of
// 0..65535 and of MsgType for which kzp_new_body gives a body.
//
//   msg_decoder_seeds --check <folder> [--drop <type>]
//       Compares the folder with what it would write: each type's seed
//       "<type>_<Message>" must be there with these bytes, and no file of that
//       form may name a type the decoder does not build. --drop reads the
//       folder as if the seed of <type> were not in it (the check's
//       self-test). Exit status 1 on any difference.
//   msg_decoder_seeds --write <folder>
//       Writes the seeds that are missing; a seed with other bytes is
//       reported and left alone (remove it to have it written anew).
//
// One thread; nothing else uses it.
#include <dirent.h>
#include <fcntl.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/logging/message_logger.h"
#include "kzpc/kzpcommon/msg_codec.h"
#include "protoc_out/kzpgpb/kzp_base.pb.h"

namespace pb = google::protobuf;

namespace {

void SetOne(pb::Message* msg, const pb::FieldDescriptor* field, std::set<const pb::Descriptor*>* path);

// Sets every field of `msg`. A field whose message type is already being
// filled further up stays unset (the schema's records do not nest that way,
// but the walk must end whatever the schema).
void Fill(pb::Message* msg, std::set<const pb::Descriptor*>* path) {
  const pb::Descriptor* type = msg->GetDescriptor();
  path->insert(type);
  for (int i = 0; i < type->field_count(); ++i) {
    const pb::FieldDescriptor* field = type->field(i);
    if (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE && path->count(field->message_type()) != 0 &&
        !field->is_required()) {
      continue;
    }
    SetOne(msg, field, path);
  }
  path->erase(type);
}

// Sets `field` (adds one element to a repeated one) to a value drawn from its
// number and name, none of them the field's default.
void SetOne(pb::Message* msg, const pb::FieldDescriptor* field, std::set<const pb::Descriptor*>* path) {
  const pb::Reflection* r = msg->GetReflection();
  const bool rep = field->is_repeated();
  const int n = field->number();
  switch (field->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_INT32:
      rep ? r->AddInt32(msg, field, -1000 - n) : r->SetInt32(msg, field, -1000 - n);
      break;
    case pb::FieldDescriptor::CPPTYPE_INT64:
      rep ? r->AddInt64(msg, field, -(int64_t{1} << 40) - n) : r->SetInt64(msg, field, -(int64_t{1} << 40) - n);
      break;
    case pb::FieldDescriptor::CPPTYPE_UINT32:
      rep ? r->AddUInt32(msg, field, 1000u + n) : r->SetUInt32(msg, field, 1000u + n);
      break;
    case pb::FieldDescriptor::CPPTYPE_UINT64:
      rep ? r->AddUInt64(msg, field, (uint64_t{1} << 40) + n) : r->SetUInt64(msg, field, (uint64_t{1} << 40) + n);
      break;
    case pb::FieldDescriptor::CPPTYPE_DOUBLE:
      rep ? r->AddDouble(msg, field, n + 0.5) : r->SetDouble(msg, field, n + 0.5);
      break;
    case pb::FieldDescriptor::CPPTYPE_FLOAT:
      rep ? r->AddFloat(msg, field, n + 0.5f) : r->SetFloat(msg, field, n + 0.5f);
      break;
    case pb::FieldDescriptor::CPPTYPE_BOOL:
      rep ? r->AddBool(msg, field, true) : r->SetBool(msg, field, true);
      break;
    case pb::FieldDescriptor::CPPTYPE_ENUM: {
      const pb::EnumDescriptor* e = field->enum_type();
      const pb::EnumValueDescriptor* last = e->value(e->value_count() - 1);
      rep ? r->AddEnum(msg, field, last) : r->SetEnum(msg, field, last);
      break;
    }
    case pb::FieldDescriptor::CPPTYPE_STRING:
      rep ? r->AddString(msg, field, field->name()) : r->SetString(msg, field, field->name());
      break;
    case pb::FieldDescriptor::CPPTYPE_MESSAGE:
      Fill(rep ? r->AddMessage(msg, field) : r->MutableMessage(msg, field), path);
      break;
  }
}

struct Seed {
  std::string name;   // "<type>_<Message>"
  std::string frame;  // 10-byte head and body
};

// One seed per type the decoder builds, in type order; exits on a seed the
// decoder would not take whole.
std::map<int, Seed> MakeSeeds() {
  std::set<int> types;
  for (int t = 0; t <= 0xFFFF; ++t) types.insert(t);
  const pb::EnumDescriptor* msg_types = kzp::MsgType_descriptor();
  for (int i = 0; i < msg_types->value_count(); ++i) types.insert(msg_types->value(i)->number());

  std::map<int, Seed> seeds;
  for (int type : types) {
    std::unique_ptr<pb::Message> body(kzp_new_body(type));
    if (!body) continue;
    std::set<const pb::Descriptor*> path;
    Fill(body.get(), &path);
    const std::string bytes = body->SerializeAsString();
    kzp::KzpHead head;
    head.set_msg_type(static_cast<uint32_t>(type));
    head.set_msg_size(static_cast<uint32_t>(bytes.size()));
    const std::string frame = head.SerializeAsString() + bytes;
    MsgDecoder decoded(frame.data(), frame.size());
    if (!body->IsInitialized() || decoded.result() != ME_OK || decoded.body()->SerializeAsString() != bytes) {
      std::fprintf(stderr, "type %d (%s): the decoder does not take the filled body back\n", type,
                   body->GetDescriptor()->name().c_str());
      std::exit(2);
    }
    seeds[type] = Seed{std::to_string(type) + "_" + body->GetDescriptor()->name(), frame};
  }
  return seeds;
}

// The folder's file names that have the form of a generated seed.
std::vector<std::string> SeedLikeFiles(const std::string& folder) {
  static const std::regex kForm("[0-9]+_[A-Za-z0-9]+");
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (std::regex_match(entry->d_name, kForm)) names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  return names;
}

// The file's bytes; false when it cannot be read.
bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Creates `path` with `bytes`; never replaces a file.
bool WriteNewFile(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = close(fd) == 0 && done == bytes.size();
  if (!ok) unlink(path.c_str());
  return ok;
}

int Usage() {
  std::fprintf(stderr, "usage: msg_decoder_seeds --check <folder> [--drop <type>] | --write <folder>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  VKX::MessageLogger::setMaxEnabled(VKX::VkCriticalMsg);  // no line per decoded seed
  if (argc != 3 && !(argc == 5 && std::strcmp(argv[1], "--check") == 0 && std::strcmp(argv[3], "--drop") == 0)) {
    return Usage();
  }
  const bool write = std::strcmp(argv[1], "--write") == 0;
  if (!write && std::strcmp(argv[1], "--check") != 0) return Usage();
  const std::string folder = argv[2];
  const int dropped = argc == 5 ? std::atoi(argv[4]) : -1;

  const std::map<int, Seed> seeds = MakeSeeds();
  int problems = 0;
  int written = 0;
  std::set<std::string> names;
  for (const auto& [type, seed] : seeds) {
    names.insert(seed.name);
    const std::string path = folder + "/" + seed.name;
    std::string bytes;
    if (type == dropped || !ReadFile(path, &bytes)) {
      if (write && WriteNewFile(path, seed.frame)) {
        ++written;
      } else {
        std::printf("%s: missing\n", path.c_str());
        ++problems;
      }
    } else if (bytes != seed.frame) {
      std::printf("%s: differs from the seed made from the schema (remove it, then --write)\n", path.c_str());
      ++problems;
    }
  }
  for (const std::string& name : SeedLikeFiles(folder)) {
    if (names.count(name) == 0) {
      std::printf("%s/%s: names no type the decoder builds a body for\n", folder.c_str(), name.c_str());
      ++problems;
    }
  }
  if (write) std::printf("%d seeds written\n", written);
  if (problems != 0) return 1;
  std::printf("%zu types the decoder builds a body for, each with its seed in %s\n", seeds.size(), folder.c_str());
  return 0;
}
