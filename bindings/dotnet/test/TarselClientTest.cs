using System;
using System.IO;
using System.Linq;
using System.Text;
using NUnit.Framework;

namespace Tarsel.Tests
{
    /// <summary>Every family of operations once, with data that holds NUL bytes, and the errors.</summary>
    [TestFixture]
    public class TarselClientTest : ServerTest
    {
        private static readonly byte[] Data = Encoding.UTF8.GetBytes("signed\0data");
        private TarselClient client;
        private string signCert;
        private string dir;

        [SetUp]
        public void Open()
        {
            client = TarselClient.Open(server.Address, server.Token);
            signCert = client.GetServerCertificate(1);
            dir = Path.Combine(Path.GetTempPath(), "tarsel-dotnet-files-" + Guid.NewGuid().ToString("N"));
            Directory.CreateDirectory(dir);
        }

        [TearDown]
        public void Close()
        {
            client.Dispose();
            Directory.Delete(dir, true);
        }

        private static TarselException RefusedByServer(TestDelegate call)
        {
            var refused = Assert.Throws<TarselException>(call);
            Assert.IsTrue(refused.FromServer, refused.Message);
            return refused;
        }

        [Test]
        public void SignAndVerifyData()
        {
            string signature = client.SignData(Data);
            client.VerifySignedData(signCert, Data, signature);
            RefusedByServer(() => client.VerifySignedData(signCert, Data.Take(6).ToArray(), signature));
        }

        [Test]
        public void SignAndVerifyFile()
        {
            string file = Path.Combine(dir, "to-sign");
            File.WriteAllBytes(file, Data);
            byte[] signature = client.SignFile(file);
            Assert.AreNotEqual(0, signature[signature.Length - 1]);
            client.VerifySignedFile(signCert, file, signature);
        }

        [Test]
        public void SymmetricDataAndFiles()
        {
            string key = client.GenRandom(16);
            CollectionAssert.AreEqual(Data, client.DecryptData(key, client.EncryptData(key, Data)));
            byte[] plain = Data.Concat(new byte[70000]).ToArray();
            string input = Path.Combine(dir, "plain"), sealedFile = Path.Combine(dir, "sealed"), opened = Path.Combine(dir, "opened");
            File.WriteAllBytes(input, plain);
            client.EncryptFile(key, input, sealedFile);
            client.DecryptFile(key, sealedFile, opened);
            CollectionAssert.AreEqual(plain, File.ReadAllBytes(opened));
        }

        [Test]
        public void PublicKeyEncryption()
        {
            string sealedData = client.PubKeyEncrypt(client.GetServerCertificate(2), Data);
            CollectionAssert.AreEqual(Data, client.PriKeyDecrypt(sealedData));
        }

        [Test]
        public void Pkcs7()
        {
            string signedData = client.SignDataByP7(Data);
            client.VerifySignedDataByP7(signedData);
            CollectionAssert.AreEqual(Data, Encoding.UTF8.GetBytes(client.GetP7SignDataInfo(signedData, 1)));
            Assert.AreEqual(client.GetCertInfo(signCert, 7), client.GetP7SignDataInfo(signedData, 6));
        }

        [Test]
        public void XmlSignature()
        {
            string signedDocument = client.SignDataXML("<order><total>42</total></order>");
            client.VerifySignedDataXML(signedDocument);
            Assert.AreEqual(client.GetCertInfo(signCert, 7), client.GetXMLSignatureInfo(signedDocument, 7));
            RefusedByServer(() => client.VerifySignedDataXML(signedDocument.Replace("42", "43")));
        }

        [Test]
        public void TimeStamps()
        {
            string response = client.CreateTimeStampResponse(client.CreateTimeStampRequest(Data));
            client.VerifyTimeStamp(Data, response);
            RefusedByServer(() => client.VerifyTimeStamp(Data.Take(3).ToArray(), response));
            StringAssert.EndsWith("Z", client.GetTimeStampInfo(response, 1));
        }

        [Test]
        public void CertificatesRandomAndSettings()
        {
            string commonName = client.GetCertInfo(signCert, 21);
            Assert.IsNotEmpty(commonName);
            Assert.AreEqual(commonName, client.GetCertInfoByOid(signCert, "2.5.4.3"));
            client.ValidateCert(signCert);
            RefusedByServer(() => client.ValidateCert(signCert.Substring(0, signCert.Length / 2)));
            Assert.AreEqual(40, client.GenRandom(30).Length);
            client.SetEncryptMethod("AES-128-CBC");
            Assert.AreEqual("AES-128-CBC", client.GetEncryptMethod());
            client.SetSignMethod(client.GetSignMethod());
        }

        [Test]
        public void AServerRefusalKeepsTheServersCodeAndText()
        {
            var refused = RefusedByServer(() => client.SetSignMethod("NoSuchMethod"));
            Assert.AreEqual(10, refused.Code);
            StringAssert.Contains("未知的签名算法", refused.Text);
            Assert.AreEqual(TarselErrorOrigin.Server, refused.Origin);
            Assert.IsNotEmpty(client.GenRandom(8));
        }

        [Test]
        public void ARefusedTokenIsTheServers()
        {
            var refused = RefusedByServer(() => TarselClient.Open(server.Address, server.Token + "x"));
            StringAssert.Contains("应用令牌不正确", refused.Text);
        }

        [Test]
        public void TheLibrarysOwnFailures()
        {
            var unreachable = Assert.Throws<TarselException>(() => TarselClient.Open("127.0.0.1:1", "t", 5));
            Assert.AreEqual(102, unreachable.Code);
            Assert.IsFalse(unreachable.FromServer);

            Assert.AreEqual(106, Assert.Throws<TarselException>(() => client.GenRandom(0)).Code);

            client.Dispose();
            Assert.IsTrue(client.IsClosed);
            var closed = Assert.Throws<TarselException>(() => client.SignData(Data));
            Assert.AreEqual(103, closed.Code);
            Assert.AreEqual(TarselErrorOrigin.Library, closed.Origin);
        }
    }
}
