#pragma once
// The codec's fixed records are netlink wire records (netlink/wire.h); a
// kind's record lists its fields with TC_FIELDS(...).

#include "netlink/wire.h"

#define TC_FIELDS(...) NL_FIELDS(__VA_ARGS__)

namespace tc {

using netlink::afterRecord;
using netlink::ByteReader;
using netlink::Bytes;
using netlink::ByteView;
using netlink::ByteWriter;
using netlink::ErrEndOfData;
using netlink::ErrUnexpectedEndOfData;
using netlink::formatPayload;
using netlink::loadLE;
using netlink::marshalAndAlignStruct;
using netlink::marshalStruct;
using netlink::storeLE;
using netlink::unmarshalNetlinkAttribute;
using netlink::unmarshalStruct;
using netlink::WireRecord;
using netlink::wireSize;
using netlink::writeRecord;

}  // namespace tc
