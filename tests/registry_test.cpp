// The registry's tags as up reads them, against a fake curl in this process.

#include "internal/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/isolation.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

// A registry answering GET /v2/<repository>/tags/list with `body` and `status`
// (curl's -w line after it), or curl failing with `exit` before any answer.
TEST(RegistryTags, TheRegistrysAnswerIsTheTruth) {
  struct Case {
    std::string name, body, status;
    int exit;
    std::vector<std::string> tags;
    std::string error;  // after "GET http://127.0.0.1:5009/v2/tq-auth/tags/list: "
  };
  const Case cases[] = {
      {"tags",
       "{\"name\":\"tq-auth\",\"tags\":[\"0123456789abcdef0123456789abcdef01234567\", "
       "\"0123456789abcdef0123456789abcdef01234567-dirty\"]}",
       "200",
       0,
       {"0123456789abcdef0123456789abcdef01234567",
        "0123456789abcdef0123456789abcdef01234567-dirty"},
       ""},
      {"no tags left", "{\"name\":\"tq-auth\",\"tags\":null}", "200", 0, {}, ""},
      {"a repository it never got",
       "{\"errors\":[{\"code\":\"NAME_UNKNOWN\",\"message\":\"repository name not known\"}]}",
       "404",
       0,
       {},
       ""},
      {"another status", "oops", "500", 0, {}, "HTTP status 500"},
      {"no answer", "", "", 7, {}, "exit status 7"},
      {"no list", "{\"name\":\"tq-auth\",\"tags\":3}", "200", 0, {}, "no list of tags"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string fakes = dir.path() + "/fakes";
    fs::create_directories(fakes);
    writeText(dir.path() + "/body", c.body);
    writeText(
        fakes + "/curl",
        "#!/bin/bash\n[ \"${!#}\" = http://127.0.0.1:5009/v2/tq-auth/tags/list ] "
        "|| exit 3\n" +
            std::string(c.exit ? "exit " + std::to_string(c.exit) + "\n"
                               : "cat '" + dir.path() + "/body'; printf '\\n" + c.status + "'\n"));
    fs::permissions(fakes + "/curl", fs::perms::owner_all);
    writeText(dir.path() + "/dev-values.yaml",
              "clusterName: velmora\nhostPort: 80\nregistryPort: 5009\n");
    ScopedEnv home("HOME", dir.path());
    ScopedEnv path("PATH", fakes + ":/usr/bin:/bin");
    auto release = loadRelease(dir.path(), "dev", "dev", 0);
    ASSERT_FALSE(release.error) << release.error->text;

    testing::internal::CaptureStdout();
    auto tags = registryTags(release.value, "tq-auth");
    testing::internal::GetCapturedStdout();

    if (c.error.empty()) {
      EXPECT_FALSE(tags.error) << tags.error->text;
      EXPECT_EQ(tags.value, c.tags);
    } else {
      ASSERT_TRUE(tags.error);
      EXPECT_EQ(tags.error->text, "GET http://127.0.0.1:5009/v2/tq-auth/tags/list: " + c.error);
    }
  }
}
