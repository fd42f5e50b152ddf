// The prefdl store: entries by card name, created with their record and never changed.
#include <gtest/gtest.h>

#include "HwEpoch/HwEpoch.h"
#include "support/Recorders.h"

using namespace HwEpoch;
using HwEpochTest::Log;

// Members are built in declaration order before the constructor body runs, so log must come before
// the recorder that uses it, and both store and r exist when r starts watching.
class PrefdlStoreTest : public ::testing::Test {
 protected:
  PrefdlStoreTest() { r->watch(store); }
  PrefdlDir::Ptr store = new PrefdlDir("prefdl");
  std::shared_ptr<Log> log = std::make_shared<Log>();
  Kiv::Ptr<HwEpochTest::PrefdlDirRecorder> r = new HwEpochTest::PrefdlDirRecorder("r", log);
};

TEST_F(PrefdlStoreTest, CreatesOnceAndReturnsTheSameEntry) {
  PrefdlInfo::Ptr e = store->prefdlIs("Linecard3", "0003110005");
  ASSERT_TRUE(e);
  EXPECT_EQ(store->prefdl("Linecard3"), e);
  EXPECT_EQ(e->prefdl(), Kiv::String8("0003110005"));
  EXPECT_EQ(e->parent(), store.ptr());
  EXPECT_EQ(e->parentAttrId(), 258u);
  // Asking again with the same text hands back the same entry and announces nothing: the log still
  // holds one line.
  EXPECT_EQ(store->prefdlIs("Linecard3", "0003110005"), e);
  EXPECT_EQ(*log, Log{"r.onPrefdl(Linecard3)"});
}

TEST_F(PrefdlStoreTest, AnotherTextIsRefusedAndTheStoreKeepsItsEntry) {
  PrefdlInfo::Ptr e = store->prefdlIs("Linecard3", "t");
  // Taken after the creation, so an equal version and a log of one line show that the refusal
  // changed nothing.
  U32 const v = store->version();
  try {
    store->prefdlIs("Linecard3", "u");
    FAIL() << "no exception";
  } catch (Kiv::NameInUseException const& ex) {
    EXPECT_STREQ(ex.what(),
                 "Reinstantiating the entity with name 'Linecard3' where constructor parameter "
                 "attribute _prefdl has a different value of 'u' than the current value of 't' "
                 "not allowed");
  }
  EXPECT_EQ(store->prefdl("Linecard3"), e);
  EXPECT_EQ(e->prefdl(), Kiv::String8("t"));
  EXPECT_EQ(store->version(), v);
  EXPECT_EQ(log->size(), 1u);
}

TEST_F(PrefdlStoreTest, EmptyAndBinaryTextsAreValid) {
  PrefdlInfo::Ptr e = store->prefdlIs("Linecard3", Kiv::String8());
  EXPECT_EQ(store->prefdlIs("Linecard3", Kiv::String8()), e);
  // The literal is split because in one piece the escape would run on through the next two digits
  // as \003. The five bytes include the NUL, which makes this text differ from 0003 below.
  Kiv::String8 const binary(
      std::string_view("00\0"
                       "03",
                       5));
  EXPECT_EQ(store->prefdlIs("Linecard4", binary)->prefdl(), binary);
  EXPECT_THROW(store->prefdlIs("Linecard4", "0003"), Kiv::NameInUseException);
}

TEST_F(PrefdlStoreTest, DeleteThenRecreateWithAnotherText) {
  PrefdlInfo::Ptr old = store->prefdlIs("Linecard3", "t");
  EXPECT_EQ(store->prefdlDel("Linecard3"), old);
  EXPECT_EQ(old->prefdl(), Kiv::String8("t"));  // lives on while held
  EXPECT_EQ(old->parent(), nullptr);
  EXPECT_EQ(store->prefdlIs("Linecard3", "u")->prefdl(), Kiv::String8("u"));
  EXPECT_FALSE(store->prefdlDel("Linecard9"));
  // Creation, deletion and creation each announce the name once; deleting the unknown Linecard9
  // returns an empty pointer and adds no line.
  EXPECT_EQ(*log, (Log{"r.onPrefdl(Linecard3)", "r.onPrefdl(Linecard3)", "r.onPrefdl(Linecard3)"}));
}
