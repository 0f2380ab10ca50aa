/*
 * Turns a numeric result code into the text sent to a client: a Chinese phrase, its English
 * counterpart in brackets and an optional detail. ResultText finds the row through Lookup and
 * converts only the Chinese part through ToGbk when GBK is asked for. The table is constant and
 * each conversion opens its own iconv descriptor, so calls share no mutable state.
 */
#include "result_codes.h"

#include <iconv.h>

#include <iterator>

namespace tarsel::server {
namespace {

struct CodeText {
  int code;
  // UTF-8 in the source; GBK made at run time.
  const char* chinese;
  const char* english;
};

// Scanned from the top, so of two rows with one code the first would win. kRcOk has no row, since
// only failures are given a text; a new failure code needs a row here or clients read the unknown
// text.
constexpr CodeText kTable[] = {
    {kRcMalformedRequest, "请求格式错误", "malformed request"},
    {kRcNotOpened, "连接尚未打开", "connection not opened"},
    {kRcOpenRefused, "应用令牌不正确", "application token refused"},
    {kRcUnknownOperation, "未知的操作", "unknown operation"},
    {kRcInternal, "服务器内部错误", "internal server failure"},
    {kRcNotPermitted, "该应用无权执行此操作", "operation not permitted for this application"},
    {kRcRateExceeded, "请求频率超出限制", "rate exceeded"},
    {kRcUnknownSignMethod, "未知的签名算法", "unknown sign method"},
    {kRcSignMethodNotForKey, "签名算法与密钥不符", "sign method does not fit the key"},
    {kRcUnknownEncryptMethod, "未知的加密算法", "unknown encrypt method"},
    {kRcBadSelector, "证书选择值无效", "unknown certificate selector"},
    {kRcBadRandomLength, "随机数长度无效", "random length out of range"},
    {kRcRandomFailed, "生成随机数失败", "random generation failed"},
    {kRcCertMalformed, "证书格式错误", "malformed certificate"},
    {kRcInfoUnknownType, "未知的信息类型", "unknown information type"},
    {kRcInfoAbsent, "证书中没有该项信息", "item absent from the certificate"},
    {kRcBadOid, "对象标识符无效", "malformed object identifier"},
    {kRcCertNotYetValid, "证书尚未生效", "certificate not yet valid"},
    {kRcCertExpired, "证书已过期", "certificate expired"},
    {kRcCertUntrusted, "证书不受信任", "certificate untrusted"},
    {kRcCertBadSignature, "证书签名无效", "certificate signature invalid"},
    {kRcCertRevoked, "证书已吊销", "certificate revoked"},
    {kRcCertInvalid, "证书验证失败", "certificate validation failed"},
    {kRcSignFailed, "签名失败", "signing failed"},
    {kRcSignatureMalformed, "签名值格式错误", "malformed signature"},
    {kRcSignatureMismatch, "验证签名失败", "signature does not verify"},
    {kRcBadSymmetricKey, "对称密钥无效", "symmetric key malformed or of the wrong size"},
    {kRcCiphertextMalformed, "密文格式错误", "malformed ciphertext"},
    {kRcDecryptFailed, "解密失败", "decryption failed"},
    {kRcEncryptFailed, "加密失败", "encryption failed"},
    {kRcKeyCannotEncrypt, "该证书的密钥不能加密", "the certificate's key cannot encrypt"},
    {kRcPubKeyEncryptFailed, "公钥加密失败", "public-key encryption failed"},
    {kRcPriKeyDecryptFailed, "私钥解密失败", "private-key decryption failed"},
    {kRcP7Malformed, "PKCS#7签名数据格式错误", "malformed PKCS#7 signed data"},
    {kRcP7ContentChanged, "PKCS#7签名内容已被修改", "PKCS#7 content changed after signing"},
    {kRcP7BadSignature, "PKCS#7签名值无效", "PKCS#7 signature invalid"},
    {kRcP7UntrustedSigner, "PKCS#7签名者证书不受信任", "PKCS#7 signer untrusted"},
    {kRcP7SignFailed, "PKCS#7签名失败", "PKCS#7 signing failed"},
    {kRcP7InfoAbsent, "PKCS#7签名数据中没有该项信息", "item absent from the PKCS#7 data"},
    {kRcXmlMalformed, "XML文档格式错误", "malformed XML document"},
    {kRcXmlNoSignature, "XML文档中没有签名", "XML document has no signature"},
    {kRcXmlNotEnveloped, "XML签名不是覆盖整个文档的封装签名",
     "XML signature is not one enveloped signature over the whole document"},
    {kRcXmlContentChanged, "XML文档内容已被修改", "XML document changed after signing"},
    {kRcXmlBadSignature, "XML签名值无效", "XML signature invalid"},
    {kRcXmlUntrustedSigner, "XML签名者证书不受信任", "XML signer untrusted"},
    {kRcXmlSignFailed, "XML签名失败", "XML signing failed"},
    {kRcXmlInfoAbsent, "XML签名中没有该项信息", "item absent from the XML signature"},
    {kRcTsMalformedRequest, "时间戳请求格式错误", "malformed time-stamp request"},
    {kRcTsRejected, "时间戳请求被拒绝", "time-stamp request rejected"},
    {kRcTsSerialFailed, "时间戳序列号不可用", "time-stamp serial number unavailable"},
    {kRcTsCreateFailed, "生成时间戳失败", "time-stamp creation failed"},
    {kRcTsMalformedResponse, "时间戳格式错误", "malformed time stamp"},
    {kRcTsNotGranted, "时间戳未被批准", "time stamp not granted"},
    {kRcTsBadSignature, "时间戳签名无效", "time-stamp signature invalid"},
    {kRcTsUntrustedSigner, "时间戳服务器证书不受信任", "time-stamping authority untrusted"},
    {kRcTsImprintMismatch, "时间戳与原文不符", "time stamp is not over this data"},
    {kRcTsInfoAbsent, "时间戳中没有该项信息", "item absent from the time stamp"},
    {kRcKeyNotSupported, "服务器密钥类型不支持该操作", "the server's key type cannot do this"},
};

// Stands in for a code without a row. Its own -1 is not shown, as ResultText prints only the two
// phrases.
constexpr CodeText kUnknownCode = {-1, "未知错误", "unknown failure"};

// Returns a reference into static storage, valid for the whole run, and gives kUnknownCode instead
// of failing.
const CodeText& Lookup(int code) {
  for (const CodeText& row : kTable) {
    if (row.code == code) return row;
  }
  return kUnknownCode;
}

// When iconv has no GBK converter, or the conversion fails, the UTF-8 bytes come back unchanged,
// so the caller gets a text either way and no error.
std::string ToGbk(std::string_view utf8) {
  iconv_t converter = iconv_open("GBK", "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
  // More than enough room: a Chinese character takes three bytes in UTF-8 and two in GBK. For the
  // four characters of kRcSignFailed, 12 bytes in give a buffer of 28.
  std::string out(utf8.size() * 2 + 4, '\0');
  // iconv's signature wants a non-const pointer, though it does not write to the input.
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* to = out.data();
  std::size_t outLeft = out.size();
  const std::size_t result = iconv(converter, &in, &inLeft, &to, &outLeft);
  iconv_close(converter);
  if (result == static_cast<std::size_t>(-1)) return std::string(utf8);
  // iconv lowered outLeft by what it wrote, so this cuts the unused zero bytes: 28 - 20 leaves the
  // 8 bytes of four GBK characters.
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace

std::string ResultText(int code, TextEncoding encoding, std::string_view reason) {
  const CodeText& row = Lookup(code);
  std::string text = encoding == TextEncoding::kGbk ? ToGbk(row.chinese) : row.chinese;
  // From here on the text is ASCII, which has the same bytes in GBK and UTF-8, so it is appended
  // without conversion. Code 50 with the reason "x" ends in " (signing failed): x".
  text += " (";
  text += row.english;
  text += ")";
  if (!reason.empty()) {
    text += ": ";
    text += reason;
  }
  return text;
}

}  // namespace tarsel::server
