#include "fake/save_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.hpp"

namespace pairswap::testing {

namespace {

// What a failure part-way says it left: an output that is neither old nor
// new, or a reader that got part of the image.
const char* Consequence(OutputKind kind, Holds holds) {
  // Null means no added text: EXPECT_STREQ takes two nulls as equal, but null and "" as different.
  if (holds != Holds::Damaged) {
    return nullptr;
  }
  return kind == OutputKind::Pipe ? "the reader got part of the image" : "the output is now incomplete";
}

// What the new file does with the old file's attribute `name` under the
// entries the save passed (system.hpp: a name, or the start of names; the
// first entry that names it counts): none, or the entry.
const CarriedAttribute* EntryFor(std::string_view name, const std::vector<CarriedAttribute>& carried) {
  const auto names = [&](const CarriedAttribute& entry) {
    return entry.prefix ? name.starts_with(entry.name) : name == entry.name;
  };
  const auto found = std::find_if(carried.begin(), carried.end(), names);
  return found == carried.end() ? nullptr : &*found;
}

// The manual: the new file takes over the old file's access control list
// (only as the old file has one: none where the old had none), its user.*
// attributes and its SELinux or SMACK label; on a share, the ACL the server
// keeps (NFSv4, and SMB's DACL, which the cifs client does not list), the
// old file's own wherever it shows one, since such a server gives every file
// one and none can be taken away; on Windows its hidden, system, archive and
// not-indexed attributes, exactly as the old file has them. Other
// attributes, file capabilities and a share's owner and audit entries among
// them, stay behind.
void CheckCarried(const std::vector<CarriedAttribute>& carried) {
  using Part = CarriedAttribute::Part;
  struct Promise {
    const char* attribute;
    std::optional<Part> part;  // none: it stays behind
    bool only_as_old = false;
    bool unlisted = false;  // asked for by name where the file system does not list it
  };
  for (const Promise& promise : {
           Promise{"system.posix_acl_access", Part::AccessList, true},
           Promise{"system.nfs4_acl", Part::AccessList, false},
           Promise{"system.cifs_acl", Part::AccessList, false, true},
           Promise{"system.cifs_ntsd", std::nullopt},
           Promise{"system.cifs_ntsd_full", std::nullopt},
           Promise{"system.smb3_ntsd", std::nullopt},
           Promise{"system.nfs4_sacl", std::nullopt},
           Promise{"FILE_ATTRIBUTE_HIDDEN", Part::Mode, true},
           Promise{"FILE_ATTRIBUTE_SYSTEM", Part::Mode, true},
           Promise{"FILE_ATTRIBUTE_ARCHIVE", Part::Mode, true},
           Promise{"FILE_ATTRIBUTE_NOT_CONTENT_INDEXED", Part::Mode, true},
           Promise{"FILE_ATTRIBUTE_READONLY", std::nullopt},
           Promise{"FILE_ATTRIBUTE_TEMPORARY", std::nullopt},
           Promise{"FILE_ATTRIBUTE_OFFLINE", std::nullopt},
           Promise{"security.selinux", Part::Label},
           Promise{"security.SMACK64", Part::Label},
           Promise{"user.comment", Part::UserAttributes},
           Promise{"user.xdg.origin.url", Part::UserAttributes},
           Promise{"security.capability", std::nullopt},
           Promise{"security.SMACK64EXEC", std::nullopt},
           Promise{"security.ima", std::nullopt},
           Promise{"system.posix_acl_default", std::nullopt},
           Promise{"trusted.overlay.origin", std::nullopt},
       }) {
    const CarriedAttribute* entry = EntryFor(promise.attribute, carried);
    EXPECT_EQ(entry != nullptr, promise.part.has_value()) << promise.attribute << ": carried or left behind";
    if (entry != nullptr && promise.part) {
      EXPECT_EQ(entry->part, *promise.part) << promise.attribute << ": the part of the identity it is";
      // Only an entry of one name can be looked up on the new file.
      EXPECT_EQ(entry->only_as_old && !entry->prefix, promise.only_as_old)
          << promise.attribute << ": kept only as the old file has it";
      EXPECT_EQ(entry->unlisted && !entry->prefix, promise.unlisted)
          << promise.attribute << ": asked for by name where the file system lists it nowhere";
    }
  }
}

}  // namespace

void CheckSave(const Row& row) {
  ASSERT_NE(row.route, Route::Unsaid) << "each row says which way the save must go";
  Disk disk;
  disk.kind = row.kind;
  disk.holds = row.kind == OutputKind::New ? Holds::Nothing : Holds::Old;
  disk.failing = row.failing;
  disk.facts = row.facts;
  FakeSystem system(disk);
  const auto image = CreateImageBuffer();
  ASSERT_NE(image, nullptr);
  const Bytes pattern = Pattern(1001);
  std::copy(pattern.begin(), pattern.end(), image->begin());
  disk.image = Bytes(image->begin(), image->end());

  SavedNames names;
  const Status status = SaveOutputImage(system, Widen("out").c_str(), *image, names);

  EXPECT_EQ(disk.route, row.route) << "which way the save went (replaced, in place, refused)";
  EXPECT_EQ(status.failure, row.reported);
  EXPECT_EQ(disk.holds, row.holds);
  EXPECT_TRUE(disk.identity_kept) << "the output lost its owner, mode, access list or label";
  EXPECT_FALSE(disk.made_while_stops_free) << "the new file was made before stops were held";
  if (disk.first_access) {
    EXPECT_EQ(*disk.first_access,
              row.kind == OutputKind::Regular ? FirstAccess::OwnerOnly : FirstAccess::AsAnyNewFile)
        << "a replacement is open to its owner alone until it has the old file's identity; a new output is "
           "made as "
           "any new file";
  }
  EXPECT_EQ(disk.new_named, row.left) << "a new file's name beside the output";
  EXPECT_EQ(disk.new_file, row.left) << "a new file beside the output";
  EXPECT_EQ(disk.named_again, 0) << "a named new file was named again, which could leave a second name";
  if (!row.left) {
    EXPECT_STREQ(status.consequence, row.says.value_or(Consequence(row.kind, row.holds)))
        << "the message must say what was left, and only that";
  } else if (row.says) {
    EXPECT_STREQ(status.consequence, *row.says)
        << "the message must say what the save left, and the file left";
  } else {
    EXPECT_NE(status.consequence, nullptr) << "the message must say that a file is left behind";
  }
  if (disk.written_while_held || disk.new_file || disk.new_content) {
    EXPECT_GT(disk.close_grace.count(), 0) << "a save held stops and gave the console's close no time";
    EXPECT_LT(disk.close_grace, std::chrono::seconds(5)) << "Windows ends the process 5 s after the close";
    EXPECT_GE(disk.close_grace, ConsoleCloseGrace.least)
        << "the manual gives the save up to 4 s after the close";
    EXPECT_LE(disk.close_grace, ConsoleCloseGrace.most)
        << "the manual gives the save up to 4 s after the close";
  }
  if (disk.carried) {
    CheckCarried(*disk.carried);
  }
  if (disk.written_in_place) {
    EXPECT_EQ(disk.written_while_held, row.kind != OutputKind::Pipe)
        << "stops are held while a file or device is written, and only then";
  }
  EXPECT_EQ(!names.left_behind.empty(), row.left);
  if (row.left) {
    EXPECT_TRUE(names.left_behind == Widen(NewName)) << "the message must name the file left behind";
  }
  const bool replaced = status.ok() && !disk.written_in_place &&
                        (row.kind == OutputKind::New || row.kind == OutputKind::Regular);
  if (replaced) {
    EXPECT_TRUE(Durable(disk)) << "exit 0 promises that the new image and its name survive a power cut";
  }
  if (replaced && row.facts.unnamed_files) {
    EXPECT_EQ(disk.calls_while_named, 0) << "a hard stop between naming and renaming would leave a name";
  }
  EXPECT_FALSE(disk.found_for_writing && !disk.facts.write_only)
      << "an output the user may read was opened for writing to find it";
  EXPECT_FALSE(disk.old_open_at_rename) << "the old output was still open when the new file took its place";
  if (row.kind == OutputKind::Pipe) {
    EXPECT_FALSE(disk.room_asked) << "a pipe takes what its reader takes: it has no room to look up";
  }
  EXPECT_LE(disk.fresh_names_tried, FreshNamesAtMost) << "fresh names tried: a bounded number";
  if (row.renames) {
    EXPECT_EQ(disk.renames, *row.renames) << "renames tried";
  }
  if (row.room) {
    EXPECT_EQ(status.bytes, *row.room) << "the room the message gives";
  }
  if (row.reason) {
    EXPECT_STREQ(status.text, *row.reason) << "the reason the message gives";
  }
  if (row.condition) {
    EXPECT_EQ(status.condition, *row.condition) << "the system's words the message gives";
    EXPECT_EQ(status.text, nullptr) << "the system's words the message gives";
  }
  if (!status.ok()) {
    EXPECT_TRUE(status.text != nullptr || status.code != 0 || status.condition != Condition::None ||
                status.is(Failure::TooSmall))
        << "a failure the message gives no reason for";
  }
  if (status.ok()) {
    EXPECT_TRUE(disk.removal_on_disk) << "a removed new file may come back after a power cut";
  }
  if (row.flushes) {
    EXPECT_EQ(disk.flushes, *row.flushes) << "flushes the file system does not need";
  }
  EXPECT_GE(disk.paused.count(), row.waited.least.count()) << "waited for a holder (ms)";
  EXPECT_LE(disk.paused.count(), row.waited.most.count()) << "waited for a holder (ms)";
  if (row.renames_at_most) {
    EXPECT_GE(disk.renames, 2) << "a rename that may meet a holder is tried again";
    EXPECT_LE(disk.renames, *row.renames_at_most) << "renames tried: a bounded number";
  }
}

namespace {

// A generated row's name, kept for as long as the tests run.
const char* Named(const std::string& name) {
  static std::deque<std::string> names;
  return names.emplace_back(name).c_str();
}

}  // namespace

std::vector<Row> ForRegularAndNew(std::initializer_list<Row> rows) {
  std::vector<Row> both;
  for (const Row& row : rows) {
    both.push_back(row);
    Row made = row;
    made.name = Named(std::string(row.name) + "NewOutput");
    made.kind = OutputKind::New;
    made.holds = row.holds == Holds::Old ? Holds::Nothing : row.holds;
    both.push_back(made);
  }
  return both;
}

std::vector<Row> ForOwnerAndLabel(std::initializer_list<Row> rows) {
  std::vector<Row> both;
  for (const Row& row : rows) {
    Row owner = row;
    owner.name = Named(std::string("Owner") + row.name);
    both.push_back(owner);
    Row label = row;
    label.name = Named(std::string("Label") + row.name);
    label.failing.clear();
    for (const auto& [step, failure] : row.failing) {
      label.failing[step == Step::GiveOwner ? Step::GiveLabel : step] = failure;
    }
    label.facts.label_matches = row.facts.owner_matches;
    label.facts.owner_matches = false;
    both.push_back(label);
  }
  return both;
}

}  // namespace pairswap::testing
