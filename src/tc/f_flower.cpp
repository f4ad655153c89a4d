#include "tc/f_flower.h"

#include "tc/f_common.h"
#include "tc/m_common.h"

namespace tc {

namespace {

// IPv4 keys travel as their four address bytes; an IPv6 value is refused.
template <auto M>
errors::Error encodeIPv4(const Flower& r, uint16_t type, std::vector<tcOption>& out) {
  // M is a member pointer fixed at compile time, so one body serves each IPv4 address and mask and
  // still fits the table's plain function pointer.
  const auto& m = r.*M;
  // An unset member adds no option and counts as success, so leaving a key out differs from
  // sending an all-zero address.
  if (!m) return {};
  // Both input forms give the same result: the bytes 1, 2, 3, 4 and the 16-byte mapped form (ten
  // zero bytes, two of 0xFF, then 1, 2, 3, 4) are each sent as 1, 2, 3, 4.
  std::optional<Bytes> v4 = detail::ipv4Bytes(*m);
  // Skipping the key silently would leave a filter that matches more than was asked for, so the
  // value is reported as an error and nothing is pushed.
  if (!v4) return errors::ErrInvalidArgument;
  // v4 is a local copy, so moving from it leaves the caller's record intact.
  out.push_back(tcOption::ByteSeq(type, std::move(*v4)));
  return {};
}

template <auto M>
errors::Error decodeIPv4(AttrReader& ar, Flower& r) {
  Bytes b;
  // The detail qualifier is needed: a bare decodeIPv4 here would find this template instead of the
  // shared helper.
  errors::Error err = detail::decodeIPv4(ar, b);
  // Assigned before err is returned, so after a failure the member is set to whatever b holds,
  // possibly nothing; trust the value only when err is clear.
  r.*M = std::move(b);
  return err;
}

using Row = KindTable<Flower>;
// ascending attribute numbers: the encoder order
constexpr Attr<Flower> kFlowerTable[] = {
    Row::Field<&Flower::ClassID>(1),
    Row::Field<&Flower::Indev>(2),
    Row::Nested<&Flower::Actions, marshalActionList, unmarshalActions>(3),
    Row::Field<&Flower::KeyEthDst>(4),
    Row::Field<&Flower::KeyEthDstMask>(5),
    Row::Field<&Flower::KeyEthSrc>(6),
    Row::Field<&Flower::KeyEthSrcMask>(7),
    Row::BigEndian<&Flower::KeyEthType>(8),
    Row::Field<&Flower::KeyIPProto>(9),
    Row::Hook(10, &encodeIPv4<&Flower::KeyIPv4Src>, &decodeIPv4<&Flower::KeyIPv4Src>),
    Row::Hook(11, &encodeIPv4<&Flower::KeyIPv4SrcMask>, &decodeIPv4<&Flower::KeyIPv4SrcMask>),
    Row::Hook(12, &encodeIPv4<&Flower::KeyIPv4Dst>, &decodeIPv4<&Flower::KeyIPv4Dst>),
    Row::Hook(13, &encodeIPv4<&Flower::KeyIPv4DstMask>, &decodeIPv4<&Flower::KeyIPv4DstMask>),
    Row::Field<&Flower::KeyIPv6Src>(14),
    Row::Field<&Flower::KeyIPv6SrcMask>(15),
    Row::Field<&Flower::KeyIPv6Dst>(16),
    Row::Field<&Flower::KeyIPv6DstMask>(17),
    Row::BigEndian<&Flower::KeyTCPSrc>(18),
    Row::BigEndian<&Flower::KeyTCPDst>(19),
    Row::BigEndian<&Flower::KeyUDPSrc>(20),
    Row::BigEndian<&Flower::KeyUDPDst>(21),
    Row::Field<&Flower::Flags>(22),
    Row::BigEndian<&Flower::KeyVlanID>(23),
    Row::Field<&Flower::KeyVlanPrio>(24),
    Row::BigEndian<&Flower::KeyVlanEthType>(25),
    Row::BigEndian<&Flower::KeyEncKeyID>(26),
    Row::Hook(27, &encodeIPv4<&Flower::KeyEncIPv4Src>, &decodeIPv4<&Flower::KeyEncIPv4Src>),
    Row::Hook(28, &encodeIPv4<&Flower::KeyEncIPv4SrcMask>, &decodeIPv4<&Flower::KeyEncIPv4SrcMask>),
    Row::Hook(29, &encodeIPv4<&Flower::KeyEncIPv4Dst>, &decodeIPv4<&Flower::KeyEncIPv4Dst>),
    Row::Hook(30, &encodeIPv4<&Flower::KeyEncIPv4DstMask>, &decodeIPv4<&Flower::KeyEncIPv4DstMask>),
    Row::Field<&Flower::KeyEncIPv6Src>(31),
    Row::Field<&Flower::KeyEncIPv6SrcMask>(32),
    Row::Field<&Flower::KeyEncIPv6Dst>(33),
    Row::Field<&Flower::KeyEncIPv6DstMask>(34),
    Row::BigEndian<&Flower::KeyTCPSrcMask>(35),
    Row::BigEndian<&Flower::KeyTCPDstMask>(36),
    Row::BigEndian<&Flower::KeyUDPSrcMask>(37),
    Row::BigEndian<&Flower::KeyUDPDstMask>(38),
    Row::BigEndian<&Flower::KeySctpSrcMask>(39),
    Row::BigEndian<&Flower::KeySctpDstMask>(40),
    Row::BigEndian<&Flower::KeySctpSrc>(41),
    Row::BigEndian<&Flower::KeySctpDst>(42),
    Row::BigEndian<&Flower::KeyEncUDPSrcPort>(43),
    Row::BigEndian<&Flower::KeyEncUDPSrcPortMask>(44),
    Row::BigEndian<&Flower::KeyEncUDPDstPort>(45),
    Row::BigEndian<&Flower::KeyEncUDPDstPortMask>(46),
    Row::BigEndian<&Flower::KeyFlags>(47),
    Row::BigEndian<&Flower::KeyFlagsMask>(48),
    Row::Field<&Flower::KeyIcmpv4Code>(49),
    Row::Field<&Flower::KeyIcmpv4CodeMask>(50),
    Row::Field<&Flower::KeyIcmpv4Type>(51),
    Row::Field<&Flower::KeyIcmpv4TypeMask>(52),
    Row::Field<&Flower::KeyIcmpv6Code>(53),
    Row::Field<&Flower::KeyIcmpv6CodeMask>(54),
    Row::Field<&Flower::KeyIcmpv6Type>(55),
    Row::Field<&Flower::KeyIcmpv6TypeMask>(56),
    Row::BigEndian<&Flower::KeyArpSIP>(57),
    Row::BigEndian<&Flower::KeyArpSIPMask>(58),
    Row::BigEndian<&Flower::KeyArpTIP>(59),
    Row::BigEndian<&Flower::KeyArpTIPMask>(60),
    Row::Field<&Flower::KeyArpOp>(61),
    Row::Field<&Flower::KeyArpOpMask>(62),
    Row::Field<&Flower::KeyArpSha>(63),
    Row::Field<&Flower::KeyArpShaMask>(64),
    Row::Field<&Flower::KeyArpTha>(65),
    Row::Field<&Flower::KeyArpThaMask>(66),
    Row::Field<&Flower::KeyMplsTTL>(67),
    Row::Field<&Flower::KeyMplsBos>(68),
    Row::Field<&Flower::KeyMplsTc>(69),
    Row::Field<&Flower::KeyMplsLabel>(70),
    Row::BigEndian<&Flower::KeyTCPFlags>(71),
    Row::BigEndian<&Flower::KeyTCPFlagsMask>(72),
    Row::Field<&Flower::KeyIPTOS>(73),
    Row::Field<&Flower::KeyIPTOSMask>(74),
    Row::Field<&Flower::KeyIPTTL>(75),
    Row::Field<&Flower::KeyIPTTLMask>(76),
    Row::BigEndian<&Flower::KeyCVlanID>(77),
    Row::Field<&Flower::KeyCVlanPrio>(78),
    Row::BigEndian<&Flower::KeyCVlanEthType>(79),
    Row::Field<&Flower::KeyEncIPTOS>(80),
    Row::Field<&Flower::KeyEncIPTOSMask>(81),
    Row::Field<&Flower::KeyEncIPTTL>(82),
    Row::Field<&Flower::KeyEncIPTTLMask>(83),
    Row::Field<&Flower::InHwCount>(86),
    Row::BigEndian<&Flower::KeyPortSrcMin>(87),
    Row::BigEndian<&Flower::KeyPortSrcMax>(88),
    Row::BigEndian<&Flower::KeyPortDstMin>(89),
    Row::BigEndian<&Flower::KeyPortDstMax>(90),
    Row::Field<&Flower::KeyCtState>(91),
    Row::Field<&Flower::KeyCtStateMask>(92),
    Row::Field<&Flower::KeyCtZone>(93),
    Row::Field<&Flower::KeyCtZoneMask>(94),
    Row::Field<&Flower::KeyCtMark>(95),
    Row::Field<&Flower::KeyCtMarkMask>(96),
    Row::Field<&Flower::KeyCtLabels>(97),
    Row::Field<&Flower::KeyCtLabelsMask>(98),
    Row::Field<&Flower::KeyHash>(100),
    Row::Field<&Flower::KeyHashMask>(101),
    Row::Field<&Flower::KeyNumOfVLANS>(102),
    Row::BigEndian<&Flower::KeyPppoeSID>(103),
    Row::BigEndian<&Flower::KeyPppProto>(104),
    Row::BigEndian<&Flower::KeyL2TPV3SID>(105),
    Row::Field<&Flower::L2Miss>(106),
    Row::BigEndian<&Flower::KeySpi>(108),
    Row::BigEndian<&Flower::KeySpiMask>(109),
    Row::BigEndian<&Flower::KeyEncFlags>(110),
    Row::BigEndian<&Flower::KeyEncFlagsMask>(111),
};

}  // namespace

errors::Result<Bytes> marshalFlower(const Box<Flower>& rec) {
  // A null rec gives a missing-argument error under the name Flower, and an address refused by
  // encodeIPv4 fails the whole call instead of yielding a partial filter.
  return detail::marshalFilterKind<Flower>("Flower", kFlowerTable, rec);
}

errors::Error unmarshalFlower(ByteView data, Flower& rec) {
  return unmarshalKind<Flower>("unmarshalFlower", kFlowerTable, data, rec);
}

}  // namespace tc
