/*
 * Runs a TLS client session over byte strings, with Schannel doing the cryptography and this code
 * judging the server's certificate. Received bytes collect in incoming_; Handshake and Decrypt
 * take from its front and leave a partial message there for the next call. Handshake tokens and
 * encrypted records go to outgoing_, decrypted text to plain_. Handshake must reach kDone before
 * Encrypt, because it fills in the record sizes and checks the certificate on the way. Credentials
 * are cached per CA file under a mutex and shared by sessions, while a session's own state has no
 * lock.
 */
#include "net/win32/schannel.h"

#include "net/tls.h"

#define SECURITY_WIN32
#include <windows.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>

#include "base/files.h"
#include "platform/win32/wide.h"

namespace net::detail {

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
// The SSL policy's checks to leave out (SSL_EXTRA_CERT_CHAIN_POLICY_PARA's
// fdwChecks, the values of WinINet's SECURITY_FLAG_IGNORE_* names).
constexpr DWORD kIgnoreUnknownCA = 0x00000100;
constexpr DWORD kIgnoreNameMismatch = 0x00001000;

// The three deleters let the many early returns below release their handles. The flag 0 closes
// this reference without forcing the store away from certificate contexts still using it.
struct StoreClose {
  void operator()(HCERTSTORE s) const { CertCloseStore(s, 0); }
};
using StorePtr = std::unique_ptr<void, StoreClose>;
struct CertFree {
  void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};
using CertPtr = std::unique_ptr<const CERT_CONTEXT, CertFree>;
struct ChainFree {
  void operator()(PCCERT_CHAIN_CONTEXT c) const { CertFreeCertificateChain(c); }
};
using ChainPtr = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

// Calls `take` with each PEM certificate block of `text`, decoded (DER).
base::Status forEachCertificate(const std::string& text, const std::function<bool(std::span<const BYTE>)>& take) {
  // Stops at the first bad block, so one damaged certificate fails the whole text even when others
  // were taken before it. The bytes given to `take` live in a local vector and are valid only
  // during that call.
  int count = 0;
  for (std::size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at)) {
    // Stepping past the begin line is what moves the loop on: the next search starts inside this
    // block and finds the following begin line.
    at += kBegin.size();
    const auto end = text.find(kEnd, at);
    if (end == std::string::npos) return base::Fail("a certificate in it has no end line");
    const std::string_view body(text.data() + at, end - at);
    DWORD size = 0;
    std::vector<BYTE> der;
    // The first call only asks for the decoded size, the second fills the buffer. The length is
    // passed each time because `body` is a view into the text with no terminating zero.
    const bool decoded =
        CryptStringToBinaryA(body.data(), static_cast<DWORD>(body.size()), CRYPT_STRING_BASE64, nullptr, &size,
                             nullptr, nullptr) &&
        (der.resize(size), CryptStringToBinaryA(body.data(), static_cast<DWORD>(body.size()), CRYPT_STRING_BASE64,
                                                der.data(), &size, nullptr, nullptr));
    if (!decoded || size == 0 || !take({der.data(), size})) return base::Fail("a certificate in it cannot be read");
    ++count;
  }
  // Text without a begin line, empty text included, never enters the loop and is an error rather
  // than an empty success.
  if (count == 0) return base::Fail("it holds no certificate");
  return {};
}

// An in-memory store of the PEM certificates of `path`.
base::Result<StorePtr> readCAFile(const std::string& path) {
  auto text = base::ReadFile(path);
  if (!text) return base::WrapErr("tls: CA file " + path, text.error());
  StorePtr store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!store) return std::unexpected(platform::win32::LastError("tls: CA file " + path));
  // A block that is good base64 but no certificate makes the add fail, which comes back as "cannot
  // be read". CERT_STORE_ADD_ALWAYS lets a file repeat a certificate without an error.
  auto read = forEachCertificate(*text, [&](std::span<const BYTE> der) {
    return CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                            CERT_STORE_ADD_ALWAYS, nullptr) != FALSE;
  });
  if (!read) return base::WrapErr("tls: CA file " + path, read.error());
  return store;
}

bool isIPAddress(const std::string& host) {
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address(host, ec);
  return !ec;
}

// Whether the certificate's subject alternative names hold the IP
// address `host`.
bool namesAddress(PCCERT_CONTEXT cert, const std::string& host) {
  // This overload throws on text that is no address, so call this only after isIPAddress has said
  // yes.
  const auto address = boost::asio::ip::make_address(host);
  std::vector<unsigned char> want;
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    want.assign(bytes.begin(), bytes.end());
  } else {
    const auto bytes = address.to_v6().to_bytes();
    want.assign(bytes.begin(), bytes.end());
  }
  const CERT_EXTENSION* ext = CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension,
                                                cert->pCertInfo->rgExtension);
  if (!ext) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
    return false;
  }
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    // The length is compared first, which keeps memcmp inside both buffers and stops an IPv4
    // address from matching part of an IPv6 one.
    found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == want.size() &&
            std::memcmp(entry.IPAddress.pbData, want.data(), want.size()) == 0;
  }
  // CRYPT_DECODE_ALLOC_FLAG had the system allocate `names`, which LocalFree must release. The
  // loop ends through `found` instead of returning so that this line is reached.
  LocalFree(names);
  return found;
}

// The words OpenSSL's verification uses for the same refusals, so that a
// refused certificate reads alike on both builds.
std::string refusalWords(DWORD error) {
  // Takes both the policy check's own codes and those verifyCertificate picks for chain errors. A
  // code not listed gets the system's message, so its wording can differ from the Linux build's.
  switch (error) {
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_CHAINING):
      return "unable to get local issuer certificate";
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return "certificate has expired";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
      return "unsupported certificate purpose";
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return "hostname mismatch";
    default:
      return platform::win32::SystemMessage(error);
  }
}

}  // namespace

// Owns the credentials handle and the CA store. Each session holds a shared_ptr to it, so both
// outlive the sessions' use of them.
struct SchannelCredentials {
  CredHandle handle{};
  // Set after a successful acquire, so that the destructor does not free a handle that was never
  // filled in.
  bool has_handle = false;
  HCERTSTORE cas = nullptr;  // null: the system's store
  ~SchannelCredentials() {
    if (has_handle) FreeCredentialsHandle(&handle);
    if (cas) CertCloseStore(cas, 0);
  }
};

base::Result<std::shared_ptr<SchannelCredentials>> ClientCredentials(const std::string& ca_file) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<SchannelCredentials>> made;  // guarded by mu
  // Held while the file is read and the credentials are made, so that two threads asking for the
  // same file end up with one set. An entry is found by the path as given, and its file is not
  // read again.
  std::lock_guard lock(mu);
  if (auto it = made.find(ca_file); it != made.end()) return it->second;
  auto credentials = std::make_shared<SchannelCredentials>();
  if (!ca_file.empty()) {
    auto cas = readCAFile(ca_file);
    if (!cas) return std::unexpected(cas.error());
    // The store now belongs to the credentials, whose destructor closes it, also when acquiring
    // the handle fails below.
    credentials->cas = cas->release();
  }
  // We check the certificate ourselves, once the handshake is done, so
  // that a CA file's CAs can be trusted without entering the system's
  // store. TLS 1.2 and later only; a system without 1.3 is asked for 1.2.
  SCHANNEL_CRED cred{};
  cred.dwVersion = SCHANNEL_CRED_VERSION;
  cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  SECURITY_STATUS status = SEC_E_UNSUPPORTED_FUNCTION;
  for (const DWORD protocols : {DWORD{SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT}, DWORD{SP_PROT_TLS1_2_CLIENT}}) {
    cred.grbitEnabledProtocols = protocols;
    TimeStamp expiry;
    status = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                       &cred, nullptr, nullptr, &credentials->handle, &expiry);
    if (status == SEC_E_OK) break;
  }
  if (status != SEC_E_OK) return std::unexpected(platform::win32::ErrorFromCode("tls: credentials", static_cast<DWORD>(status)));
  credentials->has_handle = true;
  // Reached on success alone: a failure is not remembered, and the next call for this file tries
  // again.
  made.emplace(ca_file, credentials);
  return credentials;
}

// Keeps the Windows types out of the header. The destructor's body runs before the members are
// destroyed, so the context is deleted while its credentials still exist.
struct SchannelSession::Impl {
  std::shared_ptr<SchannelCredentials> credentials;
  std::string host;
  // The host in UTF-16, given to Schannel as the target name and to the certificate policy as the
  // name to match.
  std::wstring target;
  CtxtHandle context{};
  bool has_context = false;
  // Goes back to false when Decrypt meets a later handshake message, and is set again once
  // Handshake has dealt with it.
  bool done = false;
  SecPkgContext_StreamSizes sizes{};
  ~Impl() {
    if (has_context) DeleteSecurityContext(&context);
  }
};

SchannelSession::SchannelSession(std::shared_ptr<SchannelCredentials> credentials, std::string host)
    : impl_(std::make_unique<Impl>()) {
  impl_->credentials = std::move(credentials);
  // Widened before `host` is moved from on the next line.
  impl_->target = platform::win32::Widen(host);
  impl_->host = std::move(host);
}

SchannelSession::~SchannelSession() = default;

void SchannelSession::Received(std::string_view bytes) { incoming_.append(bytes); }

// Records the reason and returns kFailed, so callers can fail in one statement. `refused` is for a
// certificate that was judged and turned down, as opposed to one that could not be checked.
SchannelSession::Step SchannelSession::fail(std::string why, bool refused) {
  failure_ = std::move(why);
  refused_ = refused;
  return Step::kFailed;
}

SchannelSession::Step SchannelSession::Handshake() {
  Impl& s = *impl_;
  if (s.done) return Step::kDone;
  constexpr DWORD kFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                           ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;
  for (;;) {
    // The first call has no input; later ones wait for the server's bytes.
    if (s.has_context && incoming_.empty()) return Step::kWantsBytes;
    // The empty second buffer is where Schannel reports how many bytes at the end of the input it
    // left unused.
    std::array<SecBuffer, 2> in{{{static_cast<unsigned long>(incoming_.size()), SECBUFFER_TOKEN, incoming_.data()},
                                 {0, SECBUFFER_EMPTY, nullptr}}};
    SecBufferDesc in_desc{SECBUFFER_VERSION, static_cast<unsigned long>(in.size()), in.data()};
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out};
    unsigned long got_flags = 0;
    // The first call passes no context and receives a new one; later calls pass that context
    // together with the input.
    const SECURITY_STATUS status = InitializeSecurityContextW(
        &s.credentials->handle, s.has_context ? &s.context : nullptr, s.target.data(), kFlags, 0, 0,
        s.has_context ? &in_desc : nullptr, 0, s.has_context ? nullptr : &s.context, &out_desc, &got_flags, nullptr);
    // A first call that fails leaves no context, and the flag then keeps the destructor from
    // deleting one.
    if (!s.has_context && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) s.has_context = true;
    // Collected before the status is looked at, so that a final message or an alert can still be
    // sent when the handshake is over or has failed. ISC_REQ_ALLOCATE_MEMORY makes the buffer ours
    // to free.
    if (out.pvBuffer) {
      outgoing_.append(static_cast<const char*>(out.pvBuffer), out.cbBuffer);
      FreeContextBuffer(out.pvBuffer);
    }
    // Returns before incoming_ is trimmed: the partial message must stay whole, since the next
    // call presents it again with the new bytes behind it.
    if (status == SEC_E_INCOMPLETE_MESSAGE) return Step::kWantsBytes;
    // What Schannel did not take is the start of the next message (or,
    // once done, of the first record).
    if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0 && in[1].cbBuffer <= incoming_.size()) {
      // The unused bytes are the last ones: of 900 received with 200 left over, the first 700 are
      // erased.
      incoming_.erase(0, incoming_.size() - in[1].cbBuffer);
    } else if (s.has_context) {
      incoming_.clear();
    }
    if (status == SEC_I_CONTINUE_NEEDED) continue;
    if (status == SEC_I_INCOMPLETE_CREDENTIALS) return fail("the server asks for a client certificate");
    if (status != SEC_E_OK) return fail(platform::win32::SystemMessage(static_cast<DWORD>(status)));
    if (QueryContextAttributesW(&s.context, SECPKG_ATTR_STREAM_SIZES, &s.sizes) != SEC_E_OK) {
      return fail("the session's record sizes cannot be read");
    }
    // `done` is set after the check, so a refused certificate does not leave a session that counts
    // as complete. The check runs again whenever a later handshake message brings control here.
    if (const Step checked = verifyCertificate(); checked != Step::kDone) return checked;
    s.done = true;
    return Step::kDone;
  }
}

// The chain from the server's certificate (with the intermediates it
// sent) must end at a CA of the credentials' file, or at a root of the
// system's store when there is no file; then the name is checked.
SchannelSession::Step SchannelSession::verifyCertificate() {
  Impl& s = *impl_;
  PCCERT_CONTEXT raw = nullptr;
  if (QueryContextAttributesW(&s.context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &raw) != SEC_E_OK || !raw) {
    return fail("the certificate was refused: the server sent none", true);
  }
  CertPtr cert(raw);
  const bool by_address = isIPAddress(s.host);
  HCERTSTORE cas = s.credentials->cas;
  StorePtr extra;
  if (cas) {
    // Joins the intermediates the server sent with the file's CAs, so that the chain can be built
    // through both without adding anything to the system's store.
    extra.reset(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (!extra || !CertAddStoreToCollection(extra.get(), cert->hCertStore, 0, 0) ||
        !CertAddStoreToCollection(extra.get(), cas, 0, 0)) {
      return fail("the certificate cannot be checked: " + platform::win32::SystemMessage(GetLastError()));
    }
  }
  std::array<LPSTR, 1> usage{const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA chain_para{};
  chain_para.cbSize = sizeof chain_para;
  chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  chain_para.RequestedUsage.Usage.cUsageIdentifier = static_cast<DWORD>(usage.size());
  chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = usage.data();
  PCCERT_CHAIN_CONTEXT raw_chain = nullptr;
  if (!CertGetCertificateChain(nullptr, cert.get(), nullptr, cas ? extra.get() : cert->hCertStore, &chain_para, 0,
                               nullptr, &raw_chain)) {
    return fail("the certificate cannot be checked: " + platform::win32::SystemMessage(GetLastError()));
  }
  ChainPtr chain(raw_chain);
  // What the chain's own check found, beyond revocation (nobody is asked
  // about it) and, with a file, a root outside the system's store.
  const DWORD allowed = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION |
                         (cas ? CERT_TRUST_IS_UNTRUSTED_ROOT : 0);
  const DWORD chain_errors = chain->TrustStatus.dwErrorStatus & ~allowed;
  // The order picks the words: a certificate both expired and from an unknown CA is reported as
  // expired. Errors with no case of their own, such as an incomplete chain, read as a missing
  // issuer.
  if (chain_errors & CERT_TRUST_IS_NOT_TIME_VALID) {
    return fail("the certificate was refused: " + refusalWords(static_cast<DWORD>(CERT_E_EXPIRED)), true);
  }
  if (chain_errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) {
    return fail("the certificate was refused: " + refusalWords(static_cast<DWORD>(CERT_E_WRONG_USAGE)), true);
  }
  if (chain_errors != 0) {
    return fail("the certificate was refused: " + refusalWords(static_cast<DWORD>(CERT_E_UNTRUSTEDROOT)), true);
  }
  if (cas) {
    // Trusted only when the chain ends at one of the file's CAs.
    const CERT_SIMPLE_CHAIN* simple = chain->cChain > 0 ? chain->rgpChain[0] : nullptr;
    // The last element of the first chain is its top. It must be in the file's store itself, so a
    // root that the system trusts but the file lacks is refused; an empty chain gives null and is
    // refused too.
    const PCCERT_CONTEXT root =
        simple && simple->cElement > 0 ? simple->rgpElement[simple->cElement - 1]->pCertContext : nullptr;
    const CertPtr found(root ? CertFindCertificateInStore(cas, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr)
                             : nullptr);
    if (!found) return fail("the certificate was refused: " + refusalWords(static_cast<DWORD>(CERT_E_UNTRUSTEDROOT)), true);
  }
  // The name (and, without a file, the root) by the system's TLS policy;
  // an address is matched against the certificate's addresses by us.
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl_para{};
  ssl_para.cbSize = sizeof ssl_para;
  ssl_para.dwAuthType = AUTHTYPE_SERVER;
  // Without these exceptions the policy would refuse a CA known from the file alone, and would
  // compare an address as if it were a host name. Both checks are made here by other means.
  ssl_para.fdwChecks = (cas ? kIgnoreUnknownCA : 0) | (by_address ? kIgnoreNameMismatch : 0);
  ssl_para.pwszServerName = s.target.data();
  CERT_CHAIN_POLICY_PARA policy_para{};
  policy_para.cbSize = sizeof policy_para;
  policy_para.dwFlags = cas ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;
  policy_para.pvExtraPolicyPara = &ssl_para;
  CERT_CHAIN_POLICY_STATUS policy{};
  policy.cbSize = sizeof policy;
  // The return value says whether the policy could be evaluated; its verdict is in dwError.
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy_para, &policy)) {
    return fail("the certificate cannot be checked: " + platform::win32::SystemMessage(GetLastError()));
  }
  if (policy.dwError != 0) return fail("the certificate was refused: " + refusalWords(policy.dwError), true);
  if (by_address && !namesAddress(cert.get(), s.host)) return fail("the certificate was refused: IP address mismatch", true);
  return Step::kDone;
}

SchannelSession::Step SchannelSession::Decrypt() {
  Impl& s = *impl_;
  // kDone means that plain_ has text or that the session ended, which Ended() tells apart. Records
  // behind the one that gave text stay in incoming_ for the next call.
  while (!incoming_.empty() && !ended_) {
    // A handshake message after the handshake is finished first.
    if (!s.done) {
      if (const Step step = Handshake(); step != Step::kDone) return step;
      continue;
    }
    // DecryptMessage wants four buffers: it takes the record in the first and relabels them as
    // header, text, trailer and whatever follows the record.
    std::array<SecBuffer, 4> buffers{{{static_cast<unsigned long>(incoming_.size()), SECBUFFER_DATA, incoming_.data()},
                                      {0, SECBUFFER_EMPTY, nullptr},
                                      {0, SECBUFFER_EMPTY, nullptr},
                                      {0, SECBUFFER_EMPTY, nullptr}}};
    SecBufferDesc desc{SECBUFFER_VERSION, static_cast<unsigned long>(buffers.size()), buffers.data()};
    const SECURITY_STATUS status = DecryptMessage(&s.context, &desc, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) return Step::kWantsBytes;
    if (status == SEC_I_CONTEXT_EXPIRED) {  // the server's close_notify
      ended_ = true;
      incoming_.clear();
      return Step::kDone;
    }
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
      return fail("decrypt: " + platform::win32::SystemMessage(static_cast<DWORD>(status)));
    }
    // The record is decrypted in place: its text is copied out before
    // what follows it is moved to the front.
    std::string extra;
    for (const SecBuffer& b : buffers) {
      if (b.BufferType == SECBUFFER_DATA && b.pvBuffer) plain_.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
      if (b.BufferType == SECBUFFER_EXTRA && b.pvBuffer) extra.assign(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
    }
    // Assigned after the loop because the buffers point into incoming_. Bytes after the record, or
    // the handshake message to be handed on, become the new front.
    incoming_ = std::move(extra);
    // A message of the handshake after it (a TLS 1.3 session ticket, a
    // key update) goes back to the handshake, which may answer it.
    if (status == SEC_I_RENEGOTIATE) s.done = false;
    // A record without text, such as an empty one, does not end the loop; the next record is
    // tried.
    if (!plain_.empty()) return Step::kDone;
  }
  return ended_ ? Step::kDone : Step::kWantsBytes;
}

base::Status SchannelSession::Encrypt(std::string_view plain) {
  Impl& s = *impl_;
  // Filled in by Handshake, which must have succeeded first: with a maximum of 0 the loop would
  // not advance. If the maximum were 16384, 40000 bytes would become records of 16384, 16384 and
  // 7232.
  const std::size_t max = s.sizes.cbMaximumMessage;
  while (!plain.empty()) {
    const std::size_t n = std::min(plain.size(), max);
    // Header, text and trailer lie in one string because EncryptMessage works in place and the
    // result is sent as one run of bytes.
    std::string record(s.sizes.cbHeader + n + s.sizes.cbTrailer, '\0');
    std::memcpy(record.data() + s.sizes.cbHeader, plain.data(), n);
    std::array<SecBuffer, 4> buffers{{{s.sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                                      {static_cast<unsigned long>(n), SECBUFFER_DATA, record.data() + s.sizes.cbHeader},
                                      {s.sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + s.sizes.cbHeader + n},
                                      {0, SECBUFFER_EMPTY, nullptr}}};
    SecBufferDesc desc{SECBUFFER_VERSION, static_cast<unsigned long>(buffers.size()), buffers.data()};
    if (const SECURITY_STATUS status = EncryptMessage(&s.context, 0, &desc, 0); status != SEC_E_OK) {
      return std::unexpected(platform::win32::ErrorFromCode("encrypt", static_cast<DWORD>(status)));
    }
    // The sizes are read back from the buffers, as the trailer actually written can be shorter
    // than the room kept for it. Records added before a failure stay in outgoing_.
    outgoing_.append(record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
    plain.remove_prefix(n);
  }
  return {};
}

base::Status DecodeCertificates(const std::string& text) {
  return forEachCertificate(text, [](std::span<const BYTE> der) {
    // Creating a context makes the system parse the bytes as a certificate, which base64 decoding
    // alone does not show. Trust and dates are not looked at, and the context is freed at once.
    const CertPtr cert(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
    return cert != nullptr;
  });
}

}  // namespace net::detail
