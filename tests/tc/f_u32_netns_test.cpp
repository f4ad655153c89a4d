// Classifiers on a real kernel: filters installed with tc are read back
// through the codec, and filters installed through the codec are checked
// with tc and removed through the codec.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "support/in_netns.h"
#include "support/support.h"
#include "tc/core/core.h"
#include "print.h"
#include "tc/tc.h"

namespace tc {
namespace {

// The major number sits in the upper 16 bits, so this is the handle of the qdisc added in SetUp,
// used as the parent of the filters.
constexpr uint32_t kRoot = 0x00010000;  // 1:
constexpr uint16_t kProtoIP = 0x0008;   // ETH_P_IP in network order

size_t countOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping occurrences count as well.
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

// Filter entries of "tc -j filter show"; actions carry a "kind" of their own.
size_t countFilters(const std::string& json) {
  // Matches the compact JSON exactly, without a space after the colon. The mirred actions used
  // here have a different kind and are not counted.
  return countOf(json, "\"kind\":\"u32\"") + countOf(json, "\"kind\":\"bpf\"");
}

// Gives each test a network namespace of its own with a veth pair and an htb qdisc, so filters
// cannot leak between tests. The tests install filters on va and use vb as the target of mirred
// actions.
class ClassifierNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ns.AddVeth("va", "vb"));
    ASSERT_EQ(ns.Exec({"tc", "qdisc", "add", "dev", "va", "root", "handle", "1:", "htb"}).status, 0);
    va = ns.IfIndex("va");
    vb = ns.IfIndex("vb");
    ASSERT_GT(va, 0);
  }

  void tcOk(std::vector<std::string> args) {
    args.insert(args.begin(), "tc");
    support::CommandResult r = ns.Exec(args);
    // A fatal assertion in a helper leaves just the helper: the test records the failure but goes
    // on with its next statement.
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // The filters of va through the codec.
  std::vector<Object> dump(errors::Error* errOut = nullptr) {
    std::vector<Object> objects;
    errors::Error err;
    // The connection is opened inside the callback because a netlink socket belongs to the network
    // namespace in which it is created. Opened outside, it would list the filters of the host.
    bool ran = support::RunInNetns(ns.Path(), [&] {
      auto t = Open();
      if (!t) {
        err = t.error();
        return;
      }
      Msg h;
      h.IfIndex = static_cast<uint32_t>(va);
      err = t->Filter().Get(&h, objects);
      // Join keeps an error from the dump as well as one from closing.
      err = errors::Join(err, t->Close());
    });
    EXPECT_TRUE(ran);
    if (errOut != nullptr) {
      *errOut = err;
    } else {
      EXPECT_FALSE(err) << err.Message();
    }
    return objects;
  }

  // Runs one codec operation in the namespace on a fresh connection, and returns its error joined
  // with the error from closing. A failed Open is returned without calling fn.
  errors::Error inNs(const std::function<errors::Error(const Tc&)>& fn) {
    errors::Error err;
    EXPECT_TRUE(support::RunInNetns(ns.Path(), [&] {
      auto t = Open();
      if (!t) {
        err = t.error();
        return;
      }
      err = fn(*t);
      err = errors::Join(err, t->Close());
    }));
    return err;
  }

  support::TestNetns ns{"qcls"};
  int va = 0;
  int vb = 0;
};

// Returns the first match, or null when there is none. The pointer refers into the vector, so it
// is valid as long as the vector lives unchanged.
const Object* findOne(const std::vector<Object>& objs, const std::function<bool(const Object&)>& pred) {
  auto it = std::find_if(objs.begin(), objs.end(), pred);
  return it == objs.end() ? nullptr : &*it;
}

TEST_F(ClassifierNetns, FiltersFromTcDecodeFieldByField) {
  tcOk({"filter", "add", "dev", "va",          "parent", "1:", "prio",  "1",  "protocol", "ip",      "u32",
        "match",  "ip",  "dst", "10.0.0.1/32", "match",  "ip", "dport", "80", "0xffff",   "classid", "1:1"});
  // The zero mask matches every packet, so the interesting part of this filter is its action.
  tcOk({"filter",   "add",    "dev",    "va",     "parent",   "1:",  "prio", "2",
        "protocol", "ip",     "u32",    "match",  "u32",      "0",   "0",    "classid",
        "1:2",      "action", "mirred", "egress", "redirect", "dev", "vb"});
  // The hash table 2: has to exist before the next command, which links to it. The unusual divisor
  // 256 serves to find it in the dump.
  tcOk({"filter", "add", "dev", "va", "parent", "1:", "prio", "3", "handle", "2:", "protocol", "ip", "u32",
        "divisor", "256"});
  tcOk({"filter",     "add",     "dev",  "va",         "parent", "1:",    "prio", "3",
        "protocol",   "ip",      "u32",  "ht",         "800::",  "match", "ip",   "src",
        "10.0.0.0/8", "hashkey", "mask", "0x000000ff", "at",     "12",    "link", "2:"});
  tcOk({"filter", "add", "dev", "va", "parent", "1:", "prio", "4", "protocol", "ip", "u32", "match", "mark",
        "0x10", "0xff", "classid", "1:3"});
  tcOk({"filter",
        "add",
        "dev",
        "va",
        "parent",
        "1:",
        "prio",
        "5",
        "protocol",
        "ip",
        "bpf",
        "bytecode",
        "1,6 0 0 4294967295",
        "classid",
        "1:4",
        "action",
        "mirred",
        "egress",
        "mirror",
        "dev",
        "vb"});

  std::vector<Object> objs = dump();
  std::string json = ns.Exec({"tc", "-j", "filter", "show", "dev", "va"}).out;
  // The dump also holds entries that the kernel makes itself, such as root hash tables, so the
  // total is compared with what tc lists instead of with the number of commands above.
  EXPECT_EQ(objs.size(), countFilters(json));

  const Object* dst = findOne(objs, [](const Object& o) { return o.U32 && o.U32->ClassID == 0x10001u; });
  ASSERT_NE(dst, nullptr);
  EXPECT_EQ(dst->Info >> 16, 1u);
  EXPECT_EQ(dst->Info & 0xFFFF, kProtoIP);
  ASSERT_TRUE(dst->U32->Sel);
  ASSERT_EQ(dst->U32->Sel->NKeys, 2);
  // values and masks hold the packet's bytes
  EXPECT_EQ(dst->U32->Sel->Keys[0].Val, 0x0100000Au);
  EXPECT_EQ(dst->U32->Sel->Keys[0].Mask, 0xFFFFFFFFu);
  EXPECT_EQ(dst->U32->Sel->Keys[0].Off, 16u);
  // The destination port is the second half of the word at offset 20. Its bytes 00 00 00 50 read
  // as a little-endian number give 0x50000000.
  EXPECT_EQ(dst->U32->Sel->Keys[1].Val, 0x50000000u);
  EXPECT_EQ(dst->U32->Sel->Keys[1].Off, 20u);
  EXPECT_EQ(dst->U32->Sel->Flags & 1, 1);  // terminal

  const Object* redirect = findOne(objs, [](const Object& o) { return o.U32 && o.U32->ClassID == 0x10002u; });
  ASSERT_NE(redirect, nullptr);
  ASSERT_TRUE(redirect->U32->Actions);
  ASSERT_EQ(redirect->U32->Actions->size(), 1u);
  const Action& m = redirect->U32->Actions->front();
  EXPECT_EQ(m.Kind, "mirred");
  ASSERT_TRUE(m.Mirred && m.Mirred->Parms);
  EXPECT_EQ(m.Mirred->Parms->IfIndex, static_cast<uint32_t>(vb));
  EXPECT_EQ(m.Mirred->Parms->Eaction, 1u);  // egress redirect
  EXPECT_EQ(m.Mirred->Parms->Action, 4u);   // stolen
  EXPECT_TRUE(m.Mirred->Tm);
  EXPECT_GT(m.Mirred->Parms->Index, 0u);  // dumps carry the index in the parameters

  const Object* ht = findOne(objs, [](const Object& o) { return o.U32 && o.U32->Divisor == 256u; });
  ASSERT_NE(ht, nullptr);
  // The top 12 bits of a u32 handle number the hash table, so 2: reads as 2 after the shift. The
  // link below uses the same layout.
  EXPECT_EQ(ht->Handle >> 20, 2u);

  const Object* linker = findOne(objs, [](const Object& o) { return o.U32 && o.U32->Link; });
  ASSERT_NE(linker, nullptr);
  EXPECT_EQ(*linker->U32->Link >> 20, 2u);
  ASSERT_TRUE(linker->U32->Sel);
  EXPECT_EQ(linker->U32->Sel->Hmask, 0x000000FFu);
  EXPECT_EQ(linker->U32->Sel->Hoff, 12);
  EXPECT_EQ(linker->U32->Sel->Keys[0].Val, 0x0000000Au);
  EXPECT_EQ(linker->U32->Sel->Keys[0].Mask, 0x000000FFu);

  const Object* mark = findOne(objs, [](const Object& o) { return o.U32 && o.U32->ClassID == 0x10003u; });
  ASSERT_NE(mark, nullptr);
  // kernels built without u32 marks accept the mark and drop it
  bool kernelKeepsMarks =
      ns.Exec({"tc", "filter", "show", "dev", "va"}).out.find("mark 0x") != std::string::npos;
  ASSERT_EQ(mark->U32->Mark.has_value(), kernelKeepsMarks);
  if (kernelKeepsMarks) {
    EXPECT_EQ(mark->U32->Mark->Val, 0x10u);
    EXPECT_EQ(mark->U32->Mark->Mask, 0xFFu);
  }

  // Asking for a class id passes over bpf entries in the dump that carry none.
  const Object* bpf = findOne(objs, [](const Object& o) { return o.BPF && o.BPF->ClassID; });
  ASSERT_NE(bpf, nullptr);
  EXPECT_EQ(bpf->Kind, "bpf");
  EXPECT_EQ(bpf->BPF->ClassID, 0x10004u);
  EXPECT_EQ(bpf->BPF->OpsLen, 1);
  // The program "1,6 0 0 4294967295" is one instruction: code 6 in two bytes, two zero jump bytes,
  // and the operand as four bytes of 0xFF.
  EXPECT_EQ(bpf->BPF->Ops, (Bytes{6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  ASSERT_TRUE(bpf->BPF->Action);
  EXPECT_EQ(bpf->BPF->Action->Kind, "mirred");
  EXPECT_EQ(bpf->BPF->Action->Mirred->Parms->Eaction, 2u);  // egress mirror
}

TEST_F(ClassifierNetns, FiltersFromTheCodecShowInTcAndDeleteThroughTheCodec) {
  Object u;
  u.IfIndex = static_cast<uint32_t>(va);
  u.Parent = kRoot;
  u.Info = core::BuildHandle(10, kProtoIP);
  u.Kind = "u32";
  u.U32 = U32{};
  u.U32->ClassID = 0x10001;
  u.U32->Sel = U32Sel{};
  u.U32->Sel->Flags = 1;
  u.U32->Sel->NKeys = 1;
  // The key holds the packet's bytes 0a 00 00 05 as a little-endian number, hence 0x0500000A. tc
  // prints the same value as 0a000005 further down.
  u.U32->Sel->Keys = {U32Key{0xFFFFFFFF, 0x0500000A, 16, 0}};  // ip dst 10.0.0.5
  Action mirred;
  mirred.Kind = "mirred";
  mirred.Mirred = Mirred{};
  mirred.Mirred->Parms = MirredParam{};
  mirred.Mirred->Parms->Action = 4;
  mirred.Mirred->Parms->Eaction = 1;
  mirred.Mirred->Parms->IfIndex = static_cast<uint32_t>(vb);
  u.U32->Actions = std::vector<Action>{mirred};

  Object b;
  b.IfIndex = static_cast<uint32_t>(va);
  b.Parent = kRoot;
  // The fixed handle lets the second Replace address the same filter. The u32 filter has none and
  // is installed once.
  b.Handle = 7;
  b.Info = core::BuildHandle(11, kProtoIP);
  b.Kind = "bpf";
  b.BPF = Bpf{};
  b.BPF->ClassID = 0x10002;
  b.BPF->OpsLen = 1;
  b.BPF->Ops = Bytes{6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};

  // Both calls run even if one fails, and C++ does not fix which comes first. The result does not
  // depend on it, as the filters have different priorities.
  ASSERT_FALSE(
      inNs([&](const Tc& t) { return errors::Join(t.Filter().Replace(&u), t.Filter().Replace(&b)); }));
  // replacing the same bpf filter again changes it in place
  b.BPF->ClassID = 0x10003;
  ASSERT_FALSE(inNs([&](const Tc& t) { return t.Filter().Replace(&b); }));

  std::string shown = ns.Exec({"tc", "filter", "show", "dev", "va"}).out;
  EXPECT_NE(shown.find("match 0a000005/ffffffff at 16"), std::string::npos) << shown;
  EXPECT_NE(shown.find("flowid 1:1"), std::string::npos) << shown;
  EXPECT_NE(shown.find("mirred (Egress Redirect to device vb)"), std::string::npos) << shown;
  EXPECT_NE(shown.find("bytecode '1,6 0 0 4294967295'"), std::string::npos) << shown;
  EXPECT_NE(shown.find("flowid 1:3"), std::string::npos) << shown;
  // A single entry with a handle shows that the second replace changed the filter and did not add
  // another.
  EXPECT_EQ(countOf(shown, "bpf chain 0 handle"), 1u) << shown;

  std::vector<Object> objs = dump();
  ASSERT_FALSE(objs.empty());
  // leaves first, then hash tables and priorities
  std::reverse(objs.begin(), objs.end());
  for (const Object& o : objs) {
    // Sends the decoded object back as it came from the dump, so this also checks that a dumped
    // filter is accepted as a delete request.
    errors::Error err = inNs([&](const Tc& t) { return t.Filter().Delete(&o); });
    // Hash tables and priorities may already be gone or refuse removal, so their errors are
    // tolerated. Real filters, with a selector or a program, must be deleted without one. The
    // empty listing at the end covers the rest.
    bool leaf = (o.U32 && o.U32->Sel) || (o.BPF && o.BPF->Ops);
    if (leaf) {
      EXPECT_FALSE(err) << err.Message();
    }
  }
  EXPECT_EQ(ns.Exec({"tc", "filter", "show", "dev", "va"}).out, "");
}

TEST_F(ClassifierNetns, HundredsOfMixedFiltersDecode) {
  std::string batch;
  for (int i = 0; i < 150; ++i) {
    // The index varies the address, which keeps the filters distinct within five shared
    // priorities, 20 to 24. The class minor is written in hex because tc reads it that way: i =
    // 149 gives 1:96.
    batch += fmt::format(
        "filter add dev va parent 1: prio {} protocol ip u32 match ip dst 10.0.{}.{}/32 classid 1:{:x}\n",
        20 + i % 5, i / 250, i % 250, i + 1);
  }
  for (int i = 0; i < 50; ++i) {
    // Each bpf filter has a priority of its own, 200 to 249, and those with an even index get an
    // action, which makes 25.
    batch += fmt::format(
        "filter add dev va parent 1: prio {} protocol ip bpf bytecode \"1,6 0 0 {}\" classid 1:{:x}{}\n",
        200 + i, i, i + 1, i % 2 == 0 ? " action mirred egress redirect dev vb" : "");
  }
  for (int i = 0; i < 50; ++i) {
    batch += fmt::format(
        "filter add dev va parent 1: prio 30 protocol ip u32 match ip sport {} 0xffff action mirred egress "
        "mirror dev "
        "vb\n",
        1000 + i);
  }
  // One tc process reads all 250 commands from standard input.
  support::CommandResult r = support::Run({"ip", "netns", "exec", ns.Name(), "tc", "-batch", "-"}, batch);
  ASSERT_EQ(r.status, 0) << r.err;

  std::vector<Object> objs = dump();
  std::string json = ns.Exec({"tc", "-j", "filter", "show", "dev", "va"}).out;
  EXPECT_EQ(objs.size(), countFilters(json));
  size_t withActions = 0;
  for (const Object& o : objs) {
    if ((o.U32 && o.U32->Actions) || (o.BPF && o.BPF->Action)) ++withActions;
  }
  // 25 bpf filters with a redirect and 50 u32 filters with a mirror make 75. The JSON from tc must
  // name vb as often.
  EXPECT_EQ(withActions, 75u);
  EXPECT_EQ(countOf(json, "\"to_dev\":\"vb\""), 75u);
}

}  // namespace
}  // namespace tc
