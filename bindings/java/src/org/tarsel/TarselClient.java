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

  // The shapes of the C operations after the client: inputs (bytes, length), a number, and an
  // answer (pointer, length) or none. Each method below names its function and shape.
  private interface InputCall {
    Pointer call(Pointer client, byte[] in0, long in0Length);
  }

  private interface TwoInputCall {
    Pointer call(Pointer client, byte[] in0, long in0Length, byte[] in1, long in1Length);
  }

  private interface ThreeInputCall {
    Pointer call(
        Pointer client, byte[] in0, long in0Length, byte[] in1, long in1Length, byte[] in2,
        long in2Length);
  }

  private interface AnswerCall {
    Pointer call(Pointer client, PointerByReference answer, LongByReference answerLength);
  }

  private interface NumberAnswerCall {
    Pointer call(
        Pointer client, int number, PointerByReference answer, LongByReference answerLength);
  }

  private interface InputAnswerCall {
    Pointer call(
        Pointer client, byte[] in0, long in0Length, PointerByReference answer,
        LongByReference answerLength);
  }

  private interface InputNumberAnswerCall {
    Pointer call(
        Pointer client, byte[] in0, long in0Length, int number, PointerByReference answer,
        LongByReference answerLength);
  }

  private interface TwoInputAnswerCall {
    Pointer call(
        Pointer client, byte[] in0, long in0Length, byte[] in1, long in1Length,
        PointerByReference answer, LongByReference answerLength);
  }

  private void run(InputCall call, byte[] in0) {
    CInterface.check(call.call(handle, in0, in0.length));
  }

  private void run(TwoInputCall call, byte[] in0, byte[] in1) {
    CInterface.check(call.call(handle, in0, in0.length, in1, in1.length));
  }

  private void run(ThreeInputCall call, byte[] in0, byte[] in1, byte[] in2) {
    CInterface.check(call.call(handle, in0, in0.length, in1, in1.length, in2, in2.length));
  }

  private byte[] answered(Pointer error) {
    CInterface.check(error);
    return answer.bytes();
  }

  private byte[] bytes(AnswerCall call) {
    return answered(call.call(handle, answer.data, answer.length));
  }

  private byte[] bytes(NumberAnswerCall call, int number) {
    return answered(call.call(handle, number, answer.data, answer.length));
  }

  private byte[] bytes(InputAnswerCall call, byte[] in0) {
    return answered(call.call(handle, in0, in0.length, answer.data, answer.length));
  }

  private byte[] bytes(InputNumberAnswerCall call, byte[] in0, int number) {
    return answered(call.call(handle, in0, in0.length, number, answer.data, answer.length));
  }

  private byte[] bytes(TwoInputAnswerCall call, byte[] in0, byte[] in1) {
    return answered(
        call.call(handle, in0, in0.length, in1, in1.length, answer.data, answer.length));
  }

  private static String text(byte[] answer) {
    return new String(answer, StandardCharsets.UTF_8);
  }

  // Method settings: they hold for this connection only.
  public void setSignMethod(String method) {
    run(CInterface::tarsel_set_sign_method, utf8(method));
  }

  public String getSignMethod() {
    return text(bytes(CInterface::tarsel_get_sign_method));
  }

  public void setEncryptMethod(String method) {
    run(CInterface::tarsel_set_encrypt_method, utf8(method));
  }

  public String getEncryptMethod() {
    return text(bytes(CInterface::tarsel_get_encrypt_method));
  }

  // Certificates and random data.
  /** The server's certificate: 1 signing, 2 encryption. */
  public String getServerCertificate(int certSelector) {
    return text(bytes(CInterface::tarsel_get_server_certificate, certSelector));
  }

  /** randomLength (above 0) random bytes from the server, in Base64. */
  public String genRandom(int randomLength) {
    return text(bytes(CInterface::tarsel_gen_random, randomLength));
  }

  public String getCertInfo(String certificate, int infoType) {
    return text(bytes(CInterface::tarsel_get_cert_info, utf8(certificate), infoType));
  }

  public String getCertInfoByOid(String certificate, String oid) {
    return text(bytes(CInterface::tarsel_get_cert_info_by_oid, utf8(certificate), utf8(oid)));
  }

  public void validateCert(String certificate) {
    run(CInterface::tarsel_validate_cert, utf8(certificate));
  }

  // Signatures over data and over a local file.
  public String signData(byte[] data) {
    return text(bytes(CInterface::tarsel_sign_data, data));
  }

  public String signData(String data) {
    return signData(utf8(data));
  }

  public void verifySignedData(String certificate, byte[] data, String signature) {
    run(CInterface::tarsel_verify_signed_data, utf8(certificate), data, utf8(signature));
  }

  public byte[] signFile(String inputPath) {
    return bytes(CInterface::tarsel_sign_file, utf8(inputPath));
  }

  public void verifySignedFile(String certificate, String inputPath, byte[] signature) {
    run(CInterface::tarsel_verify_signed_file, utf8(certificate), utf8(inputPath), signature);
  }

  // Symmetric encryption with a key text.
  public byte[] encryptData(String key, byte[] data) {
    return bytes(CInterface::tarsel_encrypt_data, utf8(key), data);
  }

  public byte[] decryptData(String key, byte[] data) {
    return bytes(CInterface::tarsel_decrypt_data, utf8(key), data);
  }

  /** Writes outputPath (created or emptied) only when the server succeeds. */
  public void encryptFile(String key, String inputPath, String outputPath) {
    run(CInterface::tarsel_encrypt_file, utf8(key), utf8(inputPath), utf8(outputPath));
  }

  public void decryptFile(String key, String inputPath, String outputPath) {
    run(CInterface::tarsel_decrypt_file, utf8(key), utf8(inputPath), utf8(outputPath));
  }

  // Public-key encryption for a certificate, decryption with the server's key.
  public String pubKeyEncrypt(String certificate, byte[] data) {
    return text(bytes(CInterface::tarsel_pub_key_encrypt, utf8(certificate), data));
  }

  public byte[] priKeyDecrypt(String data) {
    return bytes(CInterface::tarsel_pri_key_decrypt, utf8(data));
  }

  // PKCS#7 signed data.
  public String signDataByP7(byte[] data) {
    return text(bytes(CInterface::tarsel_sign_data_by_p7, data));
  }

  public void verifySignedDataByP7(String signedData) {
    run(CInterface::tarsel_verify_signed_data_by_p7, utf8(signedData));
  }

  public String getP7SignDataInfo(String signedData, int infoType) {
    return text(bytes(CInterface::tarsel_get_p7_sign_data_info, utf8(signedData), infoType));
  }

  // XML signatures.
  public String signDataXML(String document) {
    return text(bytes(CInterface::tarsel_sign_data_xml, utf8(document)));
  }

  public void verifySignedDataXML(String signedDocument) {
    run(CInterface::tarsel_verify_signed_data_xml, utf8(signedDocument));
  }

  public String getXMLSignatureInfo(String signedDocument, int infoType) {
    return text(bytes(CInterface::tarsel_get_xml_signature_info, utf8(signedDocument), infoType));
  }

  // Time stamps.
  public String createTimeStampRequest(byte[] data) {
    return text(bytes(CInterface::tarsel_create_time_stamp_request, data));
  }

  public String createTimeStampResponse(String request) {
    return text(bytes(CInterface::tarsel_create_time_stamp_response, utf8(request)));
  }

  public void verifyTimeStamp(byte[] data, String response) {
    run(CInterface::tarsel_verify_time_stamp, data, utf8(response));
  }

  public String getTimeStampInfo(String response, int infoType) {
    return text(bytes(CInterface::tarsel_get_time_stamp_info, utf8(response), infoType));
  }
}
