package org.tarsel;

import com.sun.jna.Pointer;
import com.sun.jna.ptr.LongByReference;
import com.sun.jna.ptr.PointerByReference;
import java.nio.charset.StandardCharsets;

/**
 * One connection to a Tarsel PKI server, opened with {@link #open} or lent by a {@link
 * TarselPool}; {@link #close} closes it or gives it back to its pool.
 *
 * <p>Calls on one client must not overlap; different clients may run on different threads. Every
 * method throws {@link TarselException}: from the server when it refuses (a signature that does
 * not verify included), from the library when it fails, e.g. code 103 once closed. Strings go
 * as UTF-8; text answers come back as String, bytes answers as byte[].
 */
public final class TarselClient implements AutoCloseable {
  private Pointer handle;
  // One call at a time on a client: the place for its answers is made once.
  private final Answer answer = new Answer();

  /** A C function that leaves its answer in (a, al) and returns its error, or null. */
  private interface AnswerCall {
    Pointer call(PointerByReference data, LongByReference length);
  }

  TarselClient(Pointer handle) {
    this.handle = handle;
  }

  /** Opens with a wait of 15 s for the connect and each piece of an answer. */
  public static TarselClient open(String address, String token) {
    return open(address, token, 15);
  }

  /** Connects to "host:port" ("tls://host:port" for TLS) and opens the session with the token. */
  public static TarselClient open(String address, String token, int waitSeconds) {
    byte[] addressBytes = utf8(address);
    byte[] tokenBytes = utf8(token);
    PointerByReference client = new PointerByReference();
    CInterface.check(
        CInterface.tarsel_open(
            addressBytes, addressBytes.length, tokenBytes, tokenBytes.length, waitSeconds, client));
    return new TarselClient(client.getValue());
  }

  @Override
  public void close() {
    Pointer closing = handle;
    handle = null;
    if (closing != null) CInterface.tarsel_close(closing);
  }

  public boolean isClosed() {
    return handle == null;
  }

  static byte[] utf8(String text) {
    return text.getBytes(StandardCharsets.UTF_8);
  }

  /** Where the library puts an answer, taken out once the call succeeded. */
  private static final class Answer {
    final PointerByReference data = new PointerByReference();
    final LongByReference length = new LongByReference();

    byte[] bytes() {
      Pointer answer = data.getValue();
      try {
        return answer.getByteArray(0, Math.toIntExact(length.getValue()));
      } finally {
        CInterface.tarsel_free(answer);
      }
    }
  }

  private byte[] bytes(AnswerCall call) {
    CInterface.check(call.call(answer.data, answer.length));
    return answer.bytes();
  }

  private String text(AnswerCall call) {
    return new String(bytes(call), StandardCharsets.UTF_8);
  }

  // Method settings: they hold for this connection only.
  public void setSignMethod(String method) {
    byte[] m = utf8(method);
    CInterface.check(CInterface.tarsel_set_sign_method(handle, m, m.length));
  }

  public String getSignMethod() {
    return text((a, al) -> CInterface.tarsel_get_sign_method(handle, a, al));
  }

  public void setEncryptMethod(String method) {
    byte[] m = utf8(method);
    CInterface.check(CInterface.tarsel_set_encrypt_method(handle, m, m.length));
  }

  public String getEncryptMethod() {
    return text((a, al) -> CInterface.tarsel_get_encrypt_method(handle, a, al));
  }

  // Certificates and random data.
  /** The server's certificate: 1 signing, 2 encryption. */
  public String getServerCertificate(int certSelector) {
    return text((a, al) -> CInterface.tarsel_get_server_certificate(handle, certSelector, a, al));
  }

  /** randomLength (above 0) random bytes from the server, in Base64. */
  public String genRandom(int randomLength) {
    return text((a, al) -> CInterface.tarsel_gen_random(handle, randomLength, a, al));
  }

  public String getCertInfo(String certificate, int infoType) {
    byte[] c = utf8(certificate);
    return text((a, al) -> CInterface.tarsel_get_cert_info(handle, c, c.length, infoType, a, al));
  }

  public String getCertInfoByOid(String certificate, String oid) {
    byte[] c = utf8(certificate);
    byte[] o = utf8(oid);
    return text(
        (a, al) -> CInterface.tarsel_get_cert_info_by_oid(handle, c, c.length, o, o.length, a, al));
  }

  public void validateCert(String certificate) {
    byte[] c = utf8(certificate);
    CInterface.check(CInterface.tarsel_validate_cert(handle, c, c.length));
  }

  // Signatures over data and over a local file.
  public String signData(byte[] data) {
    return text((a, al) -> CInterface.tarsel_sign_data(handle, data, data.length, a, al));
  }

  public String signData(String data) {
    return signData(utf8(data));
  }

  public void verifySignedData(String certificate, byte[] data, String signature) {
    byte[] c = utf8(certificate);
    byte[] s = utf8(signature);
    CInterface.check(
        CInterface.tarsel_verify_signed_data(handle, c, c.length, data, data.length, s, s.length));
  }

  public byte[] signFile(String inputPath) {
    byte[] p = utf8(inputPath);
    return bytes((a, al) -> CInterface.tarsel_sign_file(handle, p, p.length, a, al));
  }

  public void verifySignedFile(String certificate, String inputPath, byte[] signature) {
    byte[] c = utf8(certificate);
    byte[] p = utf8(inputPath);
    CInterface.check(
        CInterface.tarsel_verify_signed_file(
            handle, c, c.length, p, p.length, signature, signature.length));
  }

  // Symmetric encryption with a key text.
  public byte[] encryptData(String key, byte[] data) {
    byte[] k = utf8(key);
    return bytes(
        (a, al) -> CInterface.tarsel_encrypt_data(handle, k, k.length, data, data.length, a, al));
  }

  public byte[] decryptData(String key, byte[] data) {
    byte[] k = utf8(key);
    return bytes(
        (a, al) -> CInterface.tarsel_decrypt_data(handle, k, k.length, data, data.length, a, al));
  }

  /** Writes outputPath (created or emptied) only when the server succeeds. */
  public void encryptFile(String key, String inputPath, String outputPath) {
    byte[] k = utf8(key);
    byte[] in = utf8(inputPath);
    byte[] out = utf8(outputPath);
    CInterface.check(
        CInterface.tarsel_encrypt_file(handle, k, k.length, in, in.length, out, out.length));
  }

  public void decryptFile(String key, String inputPath, String outputPath) {
    byte[] k = utf8(key);
    byte[] in = utf8(inputPath);
    byte[] out = utf8(outputPath);
    CInterface.check(
        CInterface.tarsel_decrypt_file(handle, k, k.length, in, in.length, out, out.length));
  }

  // Public-key encryption for a certificate, decryption with the server's key.
  public String pubKeyEncrypt(String certificate, byte[] data) {
    byte[] c = utf8(certificate);
    return text(
        (a, al) ->
            CInterface.tarsel_pub_key_encrypt(handle, c, c.length, data, data.length, a, al));
  }

  public byte[] priKeyDecrypt(String data) {
    byte[] d = utf8(data);
    return bytes((a, al) -> CInterface.tarsel_pri_key_decrypt(handle, d, d.length, a, al));
  }

  // PKCS#7 signed data.
  public String signDataByP7(byte[] data) {
    return text((a, al) -> CInterface.tarsel_sign_data_by_p7(handle, data, data.length, a, al));
  }

  public void verifySignedDataByP7(String signedData) {
    byte[] s = utf8(signedData);
    CInterface.check(CInterface.tarsel_verify_signed_data_by_p7(handle, s, s.length));
  }

  public String getP7SignDataInfo(String signedData, int infoType) {
    byte[] s = utf8(signedData);
    return text(
        (a, al) -> CInterface.tarsel_get_p7_sign_data_info(handle, s, s.length, infoType, a, al));
  }

  // XML signatures.
  public String signDataXML(String document) {
    byte[] d = utf8(document);
    return text((a, al) -> CInterface.tarsel_sign_data_xml(handle, d, d.length, a, al));
  }

  public void verifySignedDataXML(String signedDocument) {
    byte[] s = utf8(signedDocument);
    CInterface.check(CInterface.tarsel_verify_signed_data_xml(handle, s, s.length));
  }

  public String getXMLSignatureInfo(String signedDocument, int infoType) {
    byte[] s = utf8(signedDocument);
    return text(
        (a, al) -> CInterface.tarsel_get_xml_signature_info(handle, s, s.length, infoType, a, al));
  }

  // Time stamps.
  public String createTimeStampRequest(byte[] data) {
    return text(
        (a, al) -> CInterface.tarsel_create_time_stamp_request(handle, data, data.length, a, al));
  }

  public String createTimeStampResponse(String request) {
    byte[] r = utf8(request);
    return text(
        (a, al) -> CInterface.tarsel_create_time_stamp_response(handle, r, r.length, a, al));
  }

  public void verifyTimeStamp(byte[] data, String response) {
    byte[] r = utf8(response);
    CInterface.check(
        CInterface.tarsel_verify_time_stamp(handle, data, data.length, r, r.length));
  }

  public String getTimeStampInfo(String response, int infoType) {
    byte[] r = utf8(response);
    return text(
        (a, al) -> CInterface.tarsel_get_time_stamp_info(handle, r, r.length, infoType, a, al));
  }
}
