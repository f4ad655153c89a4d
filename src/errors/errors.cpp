/*
 * Builds errors as chains of shared, read-only nodes and walks those chains to print or match
 * them. Each constructor adds at most one node and links to existing ones, so a wrapped sentinel
 * keeps its identity. Printing descends into both halves of a joined error, while matching follows
 * wrappers only and stops at a join. A null node is success, and wrapping or joining passes it
 * through without creating a node.
 */
#include "errors/errors.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace errors {

namespace {

using Node = Error::Node;

// Recurses without null checks: Wrap and Join return early on success, so a Wrapped node has an
// inner and a Joined node has both parts.
void appendMessage(const Node* n, std::string& out) {
  switch (n->kind) {
    case Node::Kind::Plain:
    case Node::Kind::Errno:
      out += n->text;
      return;
    case Node::Kind::Wrapped:
      out += n->text;
      out += ": ";
      appendMessage(n->inner.get(), out);
      return;
    case Node::Kind::Joined:
      appendMessage(n->inner.get(), out);
      out += '\n';
      appendMessage(n->next.get(), out);
      return;
  }
}

// The C library's text of err, worded as the rest of the system's messages:
// lower case ("no such file or directory"); a leading acronym ("RFS") stays.
std::string platformText(int err) {
  std::string text = std::strerror(err);
  // The casts matter: isupper and tolower are undefined for negative char values, which bytes
  // above 0x7f can be.
  if (text.size() >= 2 && std::isupper(static_cast<unsigned char>(text[0])) &&
      !std::isupper(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

}  // namespace

std::string Error::Message() const {
  std::string out;
  if (node_) appendMessage(node_.get(), out);
  return out;
}

Error New(std::string text) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  return Error(std::move(n));
}

Error Sentinel(std::string text) { return New(std::move(text)); }

Error Wrap(Error err, std::string prefix) {
  if (!err) return err;
  auto n = std::make_shared<Node>();
  n->kind = Node::Kind::Wrapped;
  n->text = std::move(prefix);
  // Moves the pointer, not the node, so Is can still find the sentinel by address below the
  // prefix.
  n->inner = std::move(err.node_);
  return Error(std::move(n));
}

Error Join(Error a, Error b) {
  // A single error comes back unchanged and still matches its sentinel; only a second one creates
  // a Joined node. This lets Collector start from an empty error.
  if (!a) return b;
  if (!b) return a;
  auto n = std::make_shared<Node>();
  n->kind = Node::Kind::Joined;
  n->inner = std::move(a.node_);
  n->next = std::move(b.node_);
  return Error(std::move(n));
}

Error Errno(std::string op, int err) {
  auto n = std::make_shared<Node>();
  n->kind = Node::Kind::Errno;
  n->errnum = err;
  std::string msg = platformText(err);
  n->text = op.empty() ? msg : op + ": " + msg;
  return Error(std::move(n));
}

// Shares the Errno kind, so Is and ErrnoOf treat it like an error from Errno; only the text
// differs.
Error WithErrno(std::string text, int err) {
  auto n = std::make_shared<Node>();
  n->kind = Node::Kind::Errno;
  n->errnum = err;
  n->text = std::move(text);
  return Error(std::move(n));
}

bool Is(const Error& err, const Error& target) {
  // An empty target matches success and nothing else.
  if (!target.node_) return !err.node_;
  const Node* t = target.node_.get();
  for (const Node* n = err.node_.get(); n != nullptr;) {
    if (n == t) return true;
    // Codes are compared because each Errno call makes a new node. With target Errno(ENOENT),
    // Wrap(Errno("open", ENOENT), "read") fails the address test, steps to its inner node and
    // matches there.
    if (t->kind == Node::Kind::Errno && n->kind == Node::Kind::Errno) return n->errnum == t->errnum;
    if (n->kind != Node::Kind::Wrapped) return false;
    n = n->inner.get();
  }
  return false;
}

// Zero stands for success, a plain error or a joined one, even when a joined part carries a code.
int ErrnoOf(const Error& err) {
  for (const Node* n = err.node_.get(); n != nullptr;) {
    if (n->kind == Node::Kind::Errno) return n->errnum;
    if (n->kind != Node::Kind::Wrapped) return 0;
    n = n->inner.get();
  }
  return 0;
}

bool IsNotExist(const Error& err) { return ErrnoOf(err) == ENOENT; }

// These are built at run time, so static initialisers in other source files must not use them: an
// empty target would match success.
const Error ErrQosConfigEmpty = Sentinel("qos config is empty");
const Error ErrQosConfigInvalid = Sentinel("qos config is invalid");
const Error ErrQosConfigMalformed = Sentinel("qos config is malformed");
const Error ErrNetnsPidInvalid = Sentinel("netns pid invalid");
const Error ErrInterfaceIndexInvalid = Sentinel("interface index invalid");
const Error ErrMissingArgument = Sentinel("missing argument");
const Error ErrInvalidArgument = Sentinel("invalid argument");
const Error ErrInvalidDeviceID = Sentinel("invalid device ID");
const Error ErrNotImplemented = Sentinel("functionality not yet implemented");
const Error ErrUnknownKind = Sentinel("unknown kind");
const Error ErrArgumentCannotBeAltered = Sentinel("argument cannot be altered");

}  // namespace errors
