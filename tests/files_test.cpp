#include "utils/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "support/fixtures.h"
#include "support/isolation.h"
#include "support/test_files.h"
#include "utils/interrupt.h"

namespace fs = std::filesystem;

namespace {

// A temporary folder and the umask 022 for one test.
class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    oldMask_ = umask(022);
  }
  void TearDown() override { umask(oldMask_); }

  std::string at(const std::string& name) const { return folder_.path() + "/" + name; }

  TempDir folder_;
  mode_t oldMask_ = 0;
};

// Makes every open with O_TMPFILE in this process fail with EOPNOTSUPP, as on a
// file system without unnamed files. False when the filter cannot be set.
bool refuseUnnamedFiles() {
  constexpr uint32_t flagsOffset = offsetof(seccomp_data, args) + 2 * sizeof(uint64_t) +
                                   (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4);
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flagsOffset),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// --- folders -----------------------------------------------------------------

TEST_F(FilesTest, MakeFoldersCreatesEveryMissingParent) {
  struct Case {
    std::string name;
    std::string path;
    std::vector<std::string> made;
  };
  const Case cases[] = {
      {"nested", at("a/b/c"), {"a", "a/b", "a/b/c"}},
      {"doubled and trailing slashes", at("d//e/"), {"d", "d/e"}},
      {"existing folder", folder_.path(), {}},
      {"existing parent", at("a/f"), {"a/f"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(makeFolders(c.path, 0750));
    for (const auto& made : c.made) {
      EXPECT_TRUE(fs::is_directory(at(made))) << made;
      EXPECT_EQ(modeOf(at(made)), 0750u) << made;
    }
  }
  EXPECT_EQ(namesIn(folder_.path()), (std::vector<std::string>{"a", "d"}));
}

// A path as deep as 30,000 folders is refused at once, without running out of
// stack or memory and without making any of its folders. Folders made before
// a failure stay.
TEST_F(FilesTest, MakeFoldersReportsTheFirstFolderItCannotMake) {
  writeText(at("file"), "");
  std::string deep;
  for (int i = 0; i < 30000; ++i) deep += "a/";
  const std::string longName(300, 'n');
  struct Case {
    std::string name;
    std::string path;
    std::string error;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"through a regular file",
       at("file/sub/deeper"),
       "mkdir " + at("file") + ": Not a directory",
       {"file"}},
      {"a regular file in its place",
       at("file"),
       "mkdir " + at("file") + ": Not a directory",
       {"file"}},
      {"deep path", at(deep), "mkdir " + at(deep) + ": File name too long", {"file"}},
      {"deep path below a regular file",
       at("file/" + deep),
       "mkdir " + at("file/" + deep) + ": File name too long",
       {"file"}},
      {"empty path", "", "mkdir : No such file or directory", {"file"}},
      {"name too long",
       at("x/" + longName),
       "mkdir " + at("x/" + longName) + ": File name too long",
       {"file", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status error = makeFolders(c.path, 0755);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text, c.error);
    EXPECT_EQ(namesIn(folder_.path()), c.left);
  }
}

// --- reading -----------------------------------------------------------------

TEST_F(FilesTest, ReadsRegularFilesOnlyAndNeverWaits) {
  writeText(at("plain"), "text\n");
  fs::create_symlink(at("plain"), at("link"));
  fs::create_directory(at("folder"));
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::string path;
    std::string content, error;
  };
  const Case cases[] = {
      {"regular file", at("plain"), "text\n", ""},
      {"symbolic link to one", at("link"), "text\n", ""},
      {"missing", at("missing"), "", "open " + at("missing") + ": No such file or directory"},
      {"folder", at("folder"), "", "read " + at("folder") + ": Is a directory"},
      {"FIFO without a writer", at("fifo"), "", "open " + at("fifo") + ": not a regular file"},
      {"character device", "/dev/null", "", "open /dev/null: not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = readFile(c.path);
    EXPECT_EQ(file.value, c.content);
    EXPECT_EQ(file.error ? file.error->text : "", c.error);
  }
}

// --- replacing ---------------------------------------------------------------

TEST_F(FilesTest, ReplacesAnExistingFileWholeAndKeepsItsMode) {
  writeText(at("values.yaml"), std::string(10000, 'o'));
  chmod(at("values.yaml").c_str(), 0640);
  ASSERT_FALSE(replaceFile(at("values.yaml"), "new\n", 0600));
  EXPECT_EQ(readText(at("values.yaml")), "new\n");
  EXPECT_EQ(modeOf(at("values.yaml")), 0640u);
  EXPECT_EQ(namesIn(folder_.path()), std::vector<std::string>{"values.yaml"});

  ASSERT_FALSE(replaceFile(at("fresh.yaml"), "fresh\n", 0660));
  EXPECT_EQ(readText(at("fresh.yaml")), "fresh\n");
  EXPECT_EQ(modeOf(at("fresh.yaml")), 0640u);  // 0660 less the umask 022
}

// A link keeps its place and the file it leads to gets the content, whether that
// file exists yet or not.
TEST_F(FilesTest, WritesThroughSymbolicLinks) {
  fs::create_directory(at("shared"));
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // link, where it points
    std::string existing;                                    // "" when the target is missing
    std::string target;
  };
  const Case cases[] = {
      {"to an existing file",
       {{"values.yaml", at("shared/real.yaml")}},
       "old\n",
       "shared/real.yaml"},
      {"dangling, absolute", {{"values.yaml", at("shared/new.yaml")}}, "", "shared/new.yaml"},
      {"dangling, relative", {{"values.yaml", "shared/new.yaml"}}, "", "shared/new.yaml"},
      {"relative from the link's folder",
       {{"values.yaml", "shared/hop"}, {"shared/hop", "new.yaml"}},
       "",
       "shared/new.yaml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [link, to] : c.links) fs::create_symlink(to, at(link));
    if (!c.existing.empty()) writeText(at(c.target), c.existing);

    ASSERT_FALSE(replaceFile(at("values.yaml"), "new\n", 0600));

    EXPECT_TRUE(fs::is_symlink(at("values.yaml")));
    EXPECT_EQ(readText(at(c.target)), "new\n");
    EXPECT_EQ(modeOf(at(c.target)), c.existing.empty() ? 0600u : 0644u);
    std::vector<std::string> shared = {fs::path(c.target).filename()};
    if (c.links.size() > 1) shared.insert(shared.begin(), "hop");
    EXPECT_EQ(namesIn(at("shared")), shared);
    for (const auto& [link, to] : c.links) fs::remove(at(link));
    fs::remove(at(c.target));
  }
}

TEST_F(FilesTest, RefusesWhatIsNotARegularFile) {
  fs::create_directories(at("folder"));
  writeText(at("folder/inside"), "kept\n");
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  fs::create_symlink(at("loop-b"), at("loop-a"));
  fs::create_symlink(at("loop-a"), at("loop-b"));
  fs::create_symlink("/dev/null", at("device"));
  struct Case {
    std::string name;
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"folder", at("folder"), "open " + at("folder") + ": Is a directory"},
      {"FIFO", at("fifo"), "open " + at("fifo") + ": not a regular file"},
      {"device", at("device"), "open " + at("device") + ": not a regular file"},
      {"link loop", at("loop-a"), "open " + at("loop-a") + ": Too many levels of symbolic links"},
      {"missing folder", at("gone/values.yaml"),
       "create a file in " + at("gone") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status error = replaceFile(c.path, "new\n", 0600);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text, c.error);
    EXPECT_EQ(namesIn(folder_.path()),
              (std::vector<std::string>{"device", "fifo", "folder", "loop-a", "loop-b"}));
    EXPECT_EQ(readText(at("folder/inside")), "kept\n");
  }
}

// Each case runs in a child: with or without unnamed files, with a file-size
// limit that makes the write fail (for root too), or interrupted by SIGTERM.
TEST_F(FilesTest, FailedOrInterruptedWritesLeaveTheOldFileAndNothingElse) {
  enum class Trouble { None, FileTooLarge, Interrupted };
  struct Case {
    std::string name;
    bool unnamedFiles;
    Trouble trouble;
  };
  const Case cases[] = {
      {"replaced", true, Trouble::None},
      {"replaced without unnamed files", false, Trouble::None},
      {"write fails", true, Trouble::FileTooLarge},
      {"write fails without unnamed files", false, Trouble::FileTooLarge},
      {"interrupted", true, Trouble::Interrupted},
      {"interrupted without unnamed files", false, Trouble::Interrupted},
  };
  const std::string old = "env: old\n" + std::string(3000, '#') + "\n";
  const std::string text(8192, 'n');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(at("values.yaml"), old);
    ChildEnd end = inChild([&]() -> std::string {
      if (!c.unnamedFiles && !refuseUnnamedFiles()) return "no filter";
      if (c.trouble == Trouble::FileTooLarge) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
          4096, 4096
        };
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (c.trouble == Trouble::Interrupted) {
        handleInterrupts();
        raise(SIGTERM);
      }
      Status error = replaceFile(at("values.yaml"), text, 0600);
      return error ? error->text : "replaced";
    });
    if (end.report == "no filter") GTEST_SKIP() << "no seccomp filter can be set here";
    switch (c.trouble) {
      case Trouble::None:
        EXPECT_EQ(end.report, "replaced");
        EXPECT_EQ(readText(at("values.yaml")), text);
        break;
      case Trouble::FileTooLarge:
        EXPECT_EQ(end.report, "write " + at("values.yaml") + ": File too large");
        EXPECT_EQ(readText(at("values.yaml")), old);
        break;
      case Trouble::Interrupted:
        EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGTERM) << end.status;
        EXPECT_EQ(readText(at("values.yaml")), old);
        break;
    }
    EXPECT_EQ(namesIn(folder_.path()), std::vector<std::string>{"values.yaml"});
  }
}

// Runs as an unprivileged user (root drops to nobody in a child) so that the
// permission bits apply.
TEST_F(FilesTest, PermissionFailuresLeaveTheOldFileUntouched) {
  const uid_t nobody = 65534;
  fs::create_directory(at("locked"));
  writeText(at("locked/values.yaml"), "old\n");
  if (geteuid() == 0) {
    chmod(folder_.path().c_str(), 0755);
    ASSERT_EQ(chown(at("locked").c_str(), nobody, nobody), 0);
    ASSERT_EQ(chown(at("locked/values.yaml").c_str(), nobody, nobody), 0);
  }
  auto replaceUnprivileged = [&]() {
    return inChild([&]() -> std::string {
      if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) return "cannot drop";
      Status error = replaceFile(at("locked/values.yaml"), "new\n", 0600);
      return error ? error->text : "replaced";
    });
  };
  chmod(at("locked").c_str(), 0555);
  ChildEnd end = replaceUnprivileged();
  if (end.report == "cannot drop") GTEST_SKIP() << "cannot become an unprivileged user";
  EXPECT_EQ(end.report, "create a file in " + at("locked") + ": Permission denied");
  EXPECT_EQ(readText(at("locked/values.yaml")), "old\n");

  chmod(at("locked").c_str(), 0755);
  chmod(at("locked/values.yaml").c_str(), 0444);
  end = replaceUnprivileged();
  EXPECT_EQ(end.report, "open " + at("locked/values.yaml") + ": Permission denied");
  EXPECT_EQ(readText(at("locked/values.yaml")), "old\n");
  EXPECT_EQ(namesIn(at("locked")), std::vector<std::string>{"values.yaml"});
}

// A link in a sticky folder that all may write is followed only when it belongs
// to the user or to the folder's owner, as the kernel's protected_symlinks has
// it, whatever the system's own setting: root's `create values -f <folder>`
// never overwrites the file another user's link leads to.
TEST(ReplaceFile, FollowsNoOtherUsersLinkInASharedStickyFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  constexpr uid_t kNobody = 65534;
  struct Case {
    const char* name;
    mode_t folderMode;
    uid_t folderOwner, linkOwner;
    bool followed;
  };
  const Case cases[] = {
      {"another user's link in a sticky folder", 01777, 0, kNobody, false},
      {"the caller's own link", 01777, 0, 0, true},
      {"the folder owner's link", 01777, kNobody, kNobody, true},
      {"a folder that is not sticky", 0777, 0, kNobody, true},
      {"a sticky folder only its owner may write", 01755, 0, kNobody, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    const std::string shared = sandbox.root() + "/shared";
    const std::string secret = sandbox.root() + "/secret";
    const std::string link = shared + "/r1-values.yaml";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chown(shared.c_str(), c.folderOwner, 0), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);
    sandbox.writeFile(secret, "root's own\n");
    ASSERT_EQ(chmod(secret.c_str(), 0400), 0);
    fs::create_symlink(secret, link);
    ASSERT_EQ(lchown(link.c_str(), c.linkOwner, 0), 0);

    RunResult result = sandbox.run({"create", "values", "-f", shared, "-r", "r1"});

    if (c.followed) {
      EXPECT_EQ(result.out, "Rendered " + link + " from assets/values.yaml.template using \n");
      EXPECT_NE(readText(secret), "root's own\n");
    } else {
      EXPECT_EQ(result.out, helpSection("values") + "ERROR open " + link +
                                ": not following the symbolic link " + link +
                                " of uid 65534 in the sticky folder " + shared + "\n");
      EXPECT_EQ(readText(secret), "root's own\n");
      EXPECT_EQ(namesIn(shared), std::vector<std::string>{"r1-values.yaml"});
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(result.status, c.followed ? 0 : 1);
  }
}

// The same rule at every component the kernel follows, not only the last:
// another user's link to a folder, in a sticky folder all may write, is not
// followed to write a file or make a folder there, however it is reached.
TEST(ReplaceFile, FollowsNoOtherUsersLinkAtAnyComponent) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  constexpr uid_t kOther = 1234;
  struct Link {
    std::string at, to;  // below the root; `to` as the link holds it
    uid_t owner;
  };
  struct Case {
    std::string name;
    std::vector<Link> links;
    std::string path;     // below the root, where the file is written
    std::string refused;  // the refused link below the root, "" when followed
    std::string written;  // where the file lands when followed
  };
  const Case cases[] = {
      {"another user's absolute link to a folder",
       {{"sticky/velmora", "@root@/theirs", kOther}},
       "sticky/velmora/dev-values.yaml",
       "sticky/velmora",
       ""},
      {"another user's relative link to a folder",
       {{"sticky/velmora", "../theirs", kOther}},
       "sticky/velmora/dev-values.yaml",
       "sticky/velmora",
       ""},
      {"another user's link at the last component",
       {{"sticky/dev-values.yaml", "../theirs/dev-values.yaml", kOther}},
       "sticky/dev-values.yaml",
       "sticky/dev-values.yaml",
       ""},
      {"reached through this user's own link",
       {{"hop", "sticky/velmora", 0}, {"sticky/velmora", "../theirs", kOther}},
       "hop/dev-values.yaml",
       "sticky/velmora",
       ""},
      {"a link that ends in \"..\"",
       {{"sticky/velmora", "../theirs/inner", kOther}},
       "sticky/velmora/../dev-values.yaml",
       "sticky/velmora",
       ""},
      {"this user's own link",
       {{"sticky/mine", "../theirs", 0}},
       "sticky/mine/dev-values.yaml",
       "",
       "theirs/dev-values.yaml"},
      {"the sticky folder owner's link",
       {{"owned/velmora", "../theirs", kOther}},
       "owned/velmora/dev-values.yaml",
       "",
       "theirs/dev-values.yaml"},
      {"a folder that is not sticky",
       {{"open/velmora", "../theirs", kOther}},
       "open/velmora/dev-values.yaml",
       "",
       "theirs/dev-values.yaml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string root = dir.path();
    const std::map<std::string, std::string> paths = {{"root", root}};
    for (const auto& [folder, mode, owner] : {std::tuple{"sticky", 01777, 0u},
                                              {"owned", 01777, kOther},
                                              {"open", 0777, kOther},
                                              {"theirs", 0777, kOther},
                                              {"theirs/inner", 0777, kOther}}) {
      ASSERT_EQ(mkdir((root + "/" + folder).c_str(), 0700), 0);
      ASSERT_EQ(chown((root + "/" + folder).c_str(), owner, owner), 0);
      ASSERT_EQ(chmod((root + "/" + folder).c_str(), static_cast<mode_t>(mode)), 0);
    }
    const std::string theirs = root + "/theirs/dev-values.yaml";
    writeText(theirs, "theirs\n");
    ASSERT_EQ(chmod(theirs.c_str(), 0666), 0);
    for (const auto& link : c.links) {
      fs::create_symlink(filledIn(link.to, paths), root + "/" + link.at);
      ASSERT_EQ(lchown((root + "/" + link.at).c_str(), link.owner, link.owner), 0);
    }
    const std::string path = root + "/" + c.path;
    const std::string folder = path.substr(0, path.rfind('/'));
    auto refusal = [&](const std::string& operation, const std::string& written) {
      const std::string link = root + "/" + c.refused;
      return operation + " " + written + ": not following the symbolic link " + link +
             " of uid 1234 in the sticky folder " + link.substr(0, link.rfind('/'));
    };

    Status replaced = replaceFile(path, "passwords\n", 0600);
    Status made = makeFolders(folder + "/sub", 0755);
    auto target = replacedFile(path);

    if (c.refused.empty()) {
      EXPECT_FALSE(replaced) << replaced->text;
      EXPECT_FALSE(made) << made->text;
      EXPECT_EQ(readText(root + "/" + c.written), "passwords\n");
      EXPECT_TRUE(fs::is_directory(root + "/theirs/sub"));
      EXPECT_EQ(target.value, root + "/" + c.written);
      continue;
    }
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->text, refusal("open", path));
    ASSERT_TRUE(target.error);
    EXPECT_EQ(target.error->text, refusal("open", path));
    EXPECT_EQ(readText(theirs), "theirs\n");
    if (c.refused != c.path) {
      ASSERT_TRUE(made);
      EXPECT_EQ(made->text, refusal("mkdir", folder + "/sub"));
    }
    EXPECT_EQ(namesIn(root + "/theirs"), (std::vector<std::string>{"dev-values.yaml", "inner"}));
    EXPECT_EQ(namesIn(root + "/theirs/inner"), std::vector<std::string>{});
  }
}

// `create values -f <folder>` into another user's link to their own 0777 folder
// holding a 0666 values file: nothing of the rendered passwords reaches it.
TEST(ReplaceFile, CreateValuesWritesNothingThroughAnotherUsersFolderLink) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  Sandbox sandbox;
  const std::string sticky = sandbox.root() + "/sticky", theirs = sandbox.root() + "/theirs";
  for (const std::string& folder : {sticky, theirs}) ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  ASSERT_EQ(chown(theirs.c_str(), 1234, 1234), 0);
  ASSERT_EQ(chmod(theirs.c_str(), 0777), 0);
  writeText(theirs + "/dev-values.yaml", "theirs\n");
  ASSERT_EQ(chmod((theirs + "/dev-values.yaml").c_str(), 0666), 0);
  fs::create_symlink(theirs, sticky + "/velmora");
  ASSERT_EQ(lchown((sticky + "/velmora").c_str(), 1234, 1234), 0);

  RunResult result = sandbox.run({"create", "values", "-f", sticky + "/velmora"});

  EXPECT_EQ(result.out, helpSection("values") + "ERROR mkdir " + sticky +
                            "/velmora: not following the symbolic link " + sticky +
                            "/velmora of uid 1234 in the sticky folder " + sticky + "\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(readText(theirs + "/dev-values.yaml"), "theirs\n");
  EXPECT_EQ(namesIn(theirs), std::vector<std::string>{"dev-values.yaml"});
}

}  // namespace
