// The "flower" classifier: 89 keys with their byte orders.

#include <gtest/gtest.h>

#include "filter_golden.h"
#include "print.h"
#include "tc/tc.h"

namespace tc {
namespace {

using namespace golden;

// Port 80 is 0x0050, so the high byte 0x00 comes first. In little-endian order the payload would
// be 0x50, 0x00.
TEST(Flower, TcpDestinationPortTravelsInNetworkOrder) {
  Flower f;
  f.KeyTCPDst = 80;
  checkBothWays<Flower>(
      {{"tcp dst 80", f, attr(19, {0x00, 0x50})}}, [](const Flower& r) { return marshalFlower(r); },
      [](ByteView b, Flower& r) { return unmarshalFlower(b, r); });
}

// One key for each way a value is laid out. The encoder sorts by attribute type, not by the order
// of assignment: Actions is set last here but goes out third, as attribute 3.
TEST(Flower, EveryPayloadShapeInAscendingOrder) {
  Flower f;
  f.ClassID = 0x10001;                    // 1 u32
  f.Indev = "eth0";                       // 2 string
  f.KeyEthDst = Bytes{2, 0, 0, 0, 0, 1};  // 4 hardware address
  f.KeyEthType = 0x0800;                  // 8 u16 network order
  f.KeyIPProto = 6;                       // 9 byte
  f.KeyIPv4Src = Bytes{192, 0, 2, 1};     // 10 IPv4
  f.KeyEncKeyID = 0x01020304;             // 26 u32 network order
  // The bytes come out as 0x02, 0x01, unlike the network-order keys around it. The expected bytes
  // assume a little-endian host.
  f.KeyCtState = 0x0102;                  // 91 u16 host order
  f.KeyHash = 7;                          // 100 u32
  f.L2Miss = 1;                           // 106 byte
  f.KeyEncFlagsMask = 0xA0B0C0D0;         // 111 u32 network order
  Action a;
  a.Kind = "gact";
  // The list nests three levels: attribute 3, then position 1, then the action, whose empty
  // options precede its kind.
  f.Actions = std::vector<Action>{a};  // 3 action list
  checkBothWays<Flower>(
      {{"mixed", f,
        cat({attr(1, le32(0x10001)), attr(2, str("eth0")),
             attr(3, attr(1, cat({attr(0x8002, {}), attr(1, str("gact"))}))), attr(4, {2, 0, 0, 0, 0, 1}),
             attr(8, {0x08, 0x00}), attr(9, {6}), attr(10, {192, 0, 2, 1}), attr(26, {1, 2, 3, 4}),
             attr(91, {0x02, 0x01}), attr(100, le32(7)), attr(106, {1}),
             attr(111, {0xA0, 0xB0, 0xC0, 0xD0})})}},
      [](const Flower& r) { return marshalFlower(r); },
      [](ByteView b, Flower& r) { return unmarshalFlower(b, r); });
}

TEST(Flower, IPv4Rules) {
  Flower mapped;
  // A 16-byte address with the IPv4-mapped prefix is cut to its last four bytes, 10.1.2.3.
  mapped.KeyIPv4Dst = Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 1, 2, 3};
  EXPECT_EQ(*marshalFlower(mapped), attr(12, {10, 1, 2, 3}));

  Flower v6;
  // Sixteen bytes without that prefix have no IPv4 form, so the encoder refuses them instead of
  // truncating.
  v6.KeyIPv4Src = Bytes(16, 0x20);
  auto err = marshalFlower(v6);
  ASSERT_FALSE(err);
  EXPECT_TRUE(errors::Is(err.error(), errors::ErrInvalidArgument));
  EXPECT_EQ(marshalFlower(std::nullopt).error().Message(), "Flower: missing argument");
}

TEST(Flower, DecodeRefusals) {
  Flower f;
  EXPECT_EQ(unmarshalFlower(attr(84, zeros(4)), f).Message(), "unmarshalFlower()\t84\n\t[0 0 0 0]");
  Flower shortPort;
  EXPECT_TRUE(unmarshalFlower(attr(19, {80}), shortPort));
  Flower shortAddr;
  EXPECT_TRUE(unmarshalFlower(attr(10, {1, 2, 3}), shortAddr));
}

}  // namespace
}  // namespace tc
