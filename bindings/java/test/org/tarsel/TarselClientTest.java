package org.tarsel;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** Every family of operations once, with data that holds NUL bytes, and the errors. */
class TarselClientTest extends ServerTest {
  static final byte[] DATA = "signed\0data".getBytes(StandardCharsets.UTF_8);
  TarselClient client;
  String signCert;

  @BeforeEach
  void open() {
    client = TarselClient.open(server.address, server.token);
    signCert = client.getServerCertificate(1);
  }

  @AfterEach
  void close() {
    client.close();
  }

  static TarselException refusedByServer(Runnable call) {
    TarselException refused = assertThrows(TarselException.class, call::run);
    assertTrue(refused.isFromServer(), refused.getMessage());
    return refused;
  }

  @Test
  void signAndVerifyData() {
    String signature = client.signData(DATA);
    client.verifySignedData(signCert, DATA, signature);
    refusedByServer(() -> client.verifySignedData(signCert, Arrays.copyOf(DATA, 6), signature));
  }

  @Test
  void signAndVerifyFile(@TempDir Path dir) throws Exception {
    Path file = Files.write(dir.resolve("to-sign"), DATA);
    byte[] signature = client.signFile(file.toString());
    assertNotEquals(0, signature[signature.length - 1]);
    client.verifySignedFile(signCert, file.toString(), signature);
  }

  @Test
  void symmetricDataAndFiles(@TempDir Path dir) throws Exception {
    String key = client.genRandom(16);
    assertArrayEquals(DATA, client.decryptData(key, client.encryptData(key, DATA)));
    byte[] plain = Arrays.copyOf(DATA, 70000);
    Path in = Files.write(dir.resolve("plain"), plain);
    client.encryptFile(key, in.toString(), dir.resolve("sealed").toString());
    client.decryptFile(key, dir.resolve("sealed").toString(), dir.resolve("opened").toString());
    assertArrayEquals(plain, Files.readAllBytes(dir.resolve("opened")));
  }

  @Test
  void publicKeyEncryption() {
    String sealed = client.pubKeyEncrypt(client.getServerCertificate(2), DATA);
    assertArrayEquals(DATA, client.priKeyDecrypt(sealed));
  }

  @Test
  void pkcs7() {
    String signed = client.signDataByP7(DATA);
    client.verifySignedDataByP7(signed);
    assertArrayEquals(DATA, client.getP7SignDataInfo(signed, 1).getBytes(StandardCharsets.UTF_8));
    assertEquals(client.getCertInfo(signCert, 7), client.getP7SignDataInfo(signed, 6));
  }

  @Test
  void xmlSignature() {
    String signed = client.signDataXML("<order><total>42</total></order>");
    client.verifySignedDataXML(signed);
    assertEquals(client.getCertInfo(signCert, 7), client.getXMLSignatureInfo(signed, 7));
    refusedByServer(() -> client.verifySignedDataXML(signed.replace("42", "43")));
  }

  @Test
  void timeStamps() {
    String response = client.createTimeStampResponse(client.createTimeStampRequest(DATA));
    client.verifyTimeStamp(DATA, response);
    refusedByServer(() -> client.verifyTimeStamp(Arrays.copyOf(DATA, 3), response));
    assertTrue(client.getTimeStampInfo(response, 1).endsWith("Z"));
  }

  @Test
  void certificatesRandomAndSettings() {
    String commonName = client.getCertInfo(signCert, 21);
    assertFalse(commonName.isEmpty());
    assertEquals(commonName, client.getCertInfoByOid(signCert, "2.5.4.3"));
    client.validateCert(signCert);
    refusedByServer(() -> client.validateCert(signCert.substring(0, signCert.length() / 2)));
    assertEquals(40, client.genRandom(30).length());
    client.setEncryptMethod("AES-128-CBC");
    assertEquals("AES-128-CBC", client.getEncryptMethod());
    client.setSignMethod(client.getSignMethod());
  }

  @Test
  void aServerRefusalKeepsTheServersCodeAndText() {
    TarselException refused = refusedByServer(() -> client.setSignMethod("NoSuchMethod"));
    assertEquals(10, refused.getCode());
    assertTrue(refused.getText().contains("未知的签名算法"), refused.getText());
    assertEquals(TarselException.Origin.SERVER, refused.getOrigin());
    assertFalse(client.genRandom(8).isEmpty());
  }

  @Test
  void aRefusedTokenIsTheServers() {
    TarselException refused =
        refusedByServer(() -> TarselClient.open(server.address, server.token + "x"));
    assertTrue(refused.getText().contains("应用令牌不正确"), refused.getText());
  }

  @Test
  void theLibrarysOwnFailures() {
    TarselException unreachable =
        assertThrows(TarselException.class, () -> TarselClient.open("127.0.0.1:1", "t", 5));
    assertEquals(102, unreachable.getCode());
    assertFalse(unreachable.isFromServer());

    TarselException badLength = assertThrows(TarselException.class, () -> client.genRandom(0));
    assertEquals(106, badLength.getCode());

    client.close();
    assertTrue(client.isClosed());
    TarselException closed = assertThrows(TarselException.class, () -> client.signData(DATA));
    assertEquals(103, closed.getCode());
    assertEquals(TarselException.Origin.LIBRARY, closed.getOrigin());
  }
}
