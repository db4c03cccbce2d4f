// The host's point-cloud library as a host sees it: the current file and checker it keeps for the mesh
// library.

#include <dlfcn.h>
#include <qel/QelPointCloud.h>

#include <gtest/gtest.h>

#include "qelpcllib/qpcd_fixture.h"
#include "support/support.h"

namespace {

class PointCloudExports : public ::testing::Test {
 protected:
  void* handle = dlopen((qel::test::LibraryDir() / "libQelPointCloud.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  template <class Export>
  Export* Get(const char* name) const {
    return reinterpret_cast<Export*>(dlsym(handle, name));
  }
  QelPointCloud::SetCurrentQpcdFile* setFile = Get<QelPointCloud::SetCurrentQpcdFile>("SetCurrentQpcdFile");
  QelPointCloud::SetCurrentChecker* setChecker = Get<QelPointCloud::SetCurrentChecker>("SetCurrentChecker");
  QelPointCloud::GetCurrentQpcdFile* file = Get<QelPointCloud::GetCurrentQpcdFile>("GetCurrentQpcdFile");
  QelPointCloud::GetCurrentChecker* checker = Get<QelPointCloud::GetCurrentChecker>("GetCurrentChecker");

  void SetUp() override { ASSERT_TRUE(handle && setFile && setChecker && file && checker) << dlerror(); }
  void TearDown() override {
    if (handle) dlclose(handle);
  }
};

TEST_F(PointCloudExports, KeepsTheFileAndCheckerTheHostMadeCurrent) {
  EXPECT_EQ(file(), nullptr);
  EXPECT_EQ(checker(), nullptr);
  const std::wstring path = qel::test::Wide(
      qpcd::test::WriteFile(qpcd::test::Assemble(qpcd::test::StandardFile()), "current.qpcd"));
  ASSERT_TRUE(setFile(path.c_str()));
  EXPECT_NE(file(), nullptr);

  // A file that cannot be opened leaves none current; so does an empty path.
  EXPECT_FALSE(setFile(L"/no/such/folder/a.qpcd"));
  EXPECT_EQ(file(), nullptr);
  ASSERT_TRUE(setFile(path.c_str()));
  EXPECT_TRUE(setFile(nullptr));
  EXPECT_EQ(file(), nullptr);

  const QelPointCloud::ActivePointQualifier everyActive{1, 1, 1, 0xFFFF};
  setChecker(&everyActive);
  EXPECT_NE(checker(), nullptr);
  setChecker(nullptr);
  EXPECT_EQ(checker(), nullptr);
}

}  // namespace
