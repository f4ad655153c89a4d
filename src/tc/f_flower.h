#pragma once
// The "flower" classifier: matches on dissected packet keys. Every member
// is held in host order; those that travel in network order are swapped on
// the way in and out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/m_action.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct Flower {
  std::optional<uint32_t> ClassID;
  std::optional<std::string> Indev;
  std::optional<std::vector<Action>> Actions;
  std::optional<Bytes> KeyEthDst;      // hardware address
  std::optional<Bytes> KeyEthDstMask;  // hardware address
  std::optional<Bytes> KeyEthSrc;      // hardware address
  std::optional<Bytes> KeyEthSrcMask;  // hardware address
  std::optional<uint16_t> KeyEthType;  // network order on the wire
  std::optional<uint8_t> KeyIPProto;
  std::optional<Bytes> KeyIPv4Src;      // IPv4 address: 4 bytes, or IPv4-mapped on input
  std::optional<Bytes> KeyIPv4SrcMask;  // IPv4 address: 4 bytes, or IPv4-mapped on input
  std::optional<Bytes> KeyIPv4Dst;      // IPv4 address: 4 bytes, or IPv4-mapped on input
  std::optional<Bytes> KeyIPv4DstMask;  // IPv4 address: 4 bytes, or IPv4-mapped on input
  std::optional<Bytes> KeyIPv6Src;      // IPv6 address: 16 bytes
  std::optional<Bytes> KeyIPv6SrcMask;
  std::optional<Bytes> KeyIPv6Dst;
  std::optional<Bytes> KeyIPv6DstMask;
  std::optional<uint16_t> KeyTCPSrc;    // network order on the wire
  std::optional<uint16_t> KeyTCPDst;    // network order on the wire
  std::optional<uint16_t> KeyUDPSrc;    // network order on the wire
  std::optional<uint16_t> KeyUDPDst;    // network order on the wire
  std::optional<uint32_t> Flags;
  std::optional<uint16_t> KeyVlanID;  // network order on the wire
  std::optional<uint8_t> KeyVlanPrio;
  std::optional<uint16_t> KeyVlanEthType;        // network order on the wire
  std::optional<uint32_t> KeyEncKeyID;           // network order on the wire
  std::optional<Bytes> KeyEncIPv4Src;            // IPv4 address: 4 bytes, or IPv4-mapped on input
  std::optional<Bytes> KeyEncIPv4SrcMask;        // IPv4 address: 4 bytes, or IPv4-mapped on input
  std::optional<Bytes> KeyEncIPv4Dst;            // IPv4 address: 4 bytes, or IPv4-mapped on input
  std::optional<Bytes> KeyEncIPv4DstMask;        // IPv4 address: 4 bytes, or IPv4-mapped on input
  std::optional<Bytes> KeyEncIPv6Src;            // IPv6 address: 16 bytes
  std::optional<Bytes> KeyEncIPv6SrcMask;
  std::optional<Bytes> KeyEncIPv6Dst;
  std::optional<Bytes> KeyEncIPv6DstMask;
  std::optional<uint16_t> KeyTCPSrcMask;         // network order on the wire
  std::optional<uint16_t> KeyTCPDstMask;         // network order on the wire
  std::optional<uint16_t> KeyUDPSrcMask;         // network order on the wire
  std::optional<uint16_t> KeyUDPDstMask;         // network order on the wire
  std::optional<uint16_t> KeySctpSrcMask;        // network order on the wire
  std::optional<uint16_t> KeySctpDstMask;        // network order on the wire
  std::optional<uint16_t> KeySctpSrc;            // network order on the wire
  std::optional<uint16_t> KeySctpDst;            // network order on the wire
  std::optional<uint16_t> KeyEncUDPSrcPort;      // network order on the wire
  std::optional<uint16_t> KeyEncUDPSrcPortMask;  // network order on the wire
  std::optional<uint16_t> KeyEncUDPDstPort;      // network order on the wire
  std::optional<uint16_t> KeyEncUDPDstPortMask;  // network order on the wire
  std::optional<uint32_t> KeyFlags;              // network order on the wire
  std::optional<uint32_t> KeyFlagsMask;          // network order on the wire
  std::optional<uint8_t> KeyIcmpv4Code;
  std::optional<uint8_t> KeyIcmpv4CodeMask;
  std::optional<uint8_t> KeyIcmpv4Type;
  std::optional<uint8_t> KeyIcmpv4TypeMask;
  std::optional<uint8_t> KeyIcmpv6Code;
  std::optional<uint8_t> KeyIcmpv6CodeMask;
  std::optional<uint8_t> KeyIcmpv6Type;
  std::optional<uint8_t> KeyIcmpv6TypeMask;
  std::optional<uint32_t> KeyArpSIP;      // network order on the wire
  std::optional<uint32_t> KeyArpSIPMask;  // network order on the wire
  std::optional<uint32_t> KeyArpTIP;      // network order on the wire
  std::optional<uint32_t> KeyArpTIPMask;  // network order on the wire
  std::optional<uint8_t> KeyArpOp;
  std::optional<uint8_t> KeyArpOpMask;
  std::optional<Bytes> KeyArpSha;  // hardware address
  std::optional<Bytes> KeyArpShaMask;
  std::optional<Bytes> KeyArpTha;
  std::optional<Bytes> KeyArpThaMask;
  std::optional<uint8_t> KeyMplsTTL;
  std::optional<uint8_t> KeyMplsBos;
  std::optional<uint8_t> KeyMplsTc;
  std::optional<uint32_t> KeyMplsLabel;
  std::optional<uint16_t> KeyTCPFlags;      // network order on the wire
  std::optional<uint16_t> KeyTCPFlagsMask;  // network order on the wire
  std::optional<uint8_t> KeyIPTOS;
  std::optional<uint8_t> KeyIPTOSMask;
  std::optional<uint8_t> KeyIPTTL;
  std::optional<uint8_t> KeyIPTTLMask;
  std::optional<uint16_t> KeyCVlanID;  // network order on the wire
  std::optional<uint8_t> KeyCVlanPrio;
  std::optional<uint16_t> KeyCVlanEthType;  // network order on the wire
  std::optional<uint8_t> KeyEncIPTOS;
  std::optional<uint8_t> KeyEncIPTOSMask;
  std::optional<uint8_t> KeyEncIPTTL;
  std::optional<uint8_t> KeyEncIPTTLMask;
  std::optional<uint32_t> InHwCount;
  std::optional<uint16_t> KeyPortSrcMin;  // network order on the wire
  std::optional<uint16_t> KeyPortSrcMax;  // network order on the wire
  std::optional<uint16_t> KeyPortDstMin;  // network order on the wire
  std::optional<uint16_t> KeyPortDstMax;  // network order on the wire
  std::optional<uint16_t> KeyCtState;
  std::optional<uint16_t> KeyCtStateMask;
  std::optional<uint16_t> KeyCtZone;
  std::optional<uint16_t> KeyCtZoneMask;
  std::optional<uint32_t> KeyCtMark;
  std::optional<uint32_t> KeyCtMarkMask;
  std::optional<Bytes> KeyCtLabels;  // 16 bytes
  std::optional<Bytes> KeyCtLabelsMask;
  std::optional<uint32_t> KeyHash;
  std::optional<uint32_t> KeyHashMask;
  std::optional<uint8_t> KeyNumOfVLANS;
  std::optional<uint16_t> KeyPppoeSID;   // network order on the wire
  std::optional<uint16_t> KeyPppProto;   // network order on the wire
  std::optional<uint32_t> KeyL2TPV3SID;  // network order on the wire
  std::optional<uint8_t> L2Miss;
  std::optional<uint32_t> KeySpi;           // network order on the wire
  std::optional<uint32_t> KeySpiMask;       // network order on the wire
  std::optional<uint32_t> KeyEncFlags;      // network order on the wire
  std::optional<uint32_t> KeyEncFlagsMask;  // network order on the wire
  TC_MEMBERS(ClassID, Indev, Actions, KeyEthDst, KeyEthDstMask, KeyEthSrc, KeyEthSrcMask, KeyEthType,
             KeyIPProto, KeyIPv4Src, KeyIPv4SrcMask, KeyIPv4Dst, KeyIPv4DstMask, KeyIPv6Src,
             KeyIPv6SrcMask, KeyIPv6Dst, KeyIPv6DstMask, KeyTCPSrc, KeyTCPDst,
             KeyUDPSrc, KeyUDPDst, Flags, KeyVlanID, KeyVlanPrio, KeyVlanEthType, KeyEncKeyID, KeyEncIPv4Src,
             KeyEncIPv4SrcMask, KeyEncIPv4Dst, KeyEncIPv4DstMask, KeyEncIPv6Src, KeyEncIPv6SrcMask, KeyEncIPv6Dst, KeyEncIPv6DstMask,
             KeyTCPSrcMask, KeyTCPDstMask, KeyUDPSrcMask,
             KeyUDPDstMask, KeySctpSrcMask, KeySctpDstMask, KeySctpSrc, KeySctpDst, KeyEncUDPSrcPort, KeyEncUDPSrcPortMask, KeyEncUDPDstPort,
             KeyEncUDPDstPortMask, KeyFlags, KeyFlagsMask, KeyIcmpv4Code, KeyIcmpv4CodeMask, KeyIcmpv4Type,
             KeyIcmpv4TypeMask, KeyIcmpv6Code, KeyIcmpv6CodeMask, KeyIcmpv6Type, KeyIcmpv6TypeMask, KeyArpSIP, KeyArpSIPMask, KeyArpTIP,
             KeyArpTIPMask, KeyArpOp, KeyArpOpMask, KeyArpSha, KeyArpShaMask, KeyArpTha, KeyArpThaMask, KeyMplsTTL, KeyMplsBos, KeyMplsTc, KeyMplsLabel,
             KeyTCPFlags, KeyTCPFlagsMask, KeyIPTOS, KeyIPTOSMask, KeyIPTTL, KeyIPTTLMask, KeyCVlanID,
             KeyCVlanPrio, KeyCVlanEthType, KeyEncIPTOS, KeyEncIPTOSMask, KeyEncIPTTL, KeyEncIPTTLMask,
             InHwCount, KeyPortSrcMin, KeyPortSrcMax, KeyPortDstMin, KeyPortDstMax, KeyCtState,
             KeyCtStateMask, KeyCtZone, KeyCtZoneMask, KeyCtMark, KeyCtMarkMask, KeyCtLabels,
             KeyCtLabelsMask, KeyHash, KeyHashMask,
             KeyNumOfVLANS, KeyPppoeSID, KeyPppProto, KeyL2TPV3SID, L2Miss, KeySpi, KeySpiMask, KeyEncFlags,
             KeyEncFlagsMask)
  friend bool operator==(const Flower&, const Flower&) = default;
};

errors::Result<Bytes> marshalFlower(const Box<Flower>& rec);
errors::Error unmarshalFlower(Block data, Flower& rec);

}  // namespace tc
