using System;
using System.Text;

namespace Tarsel
{
    /// <summary>
    /// One connection to a Tarsel PKI server, opened with <see cref="Open"/> or lent by a
    /// <see cref="TarselPool"/>; Dispose closes it or gives it back to its pool.
    /// </summary>
    /// <remarks>
    /// Calls on one client must not overlap; different clients may run on different threads.
    /// Every method throws <see cref="TarselException"/>: from the server when it refuses (a
    /// signature that does not verify included), from the library when it fails, e.g. code 103
    /// once disposed. Strings go as UTF-8; text answers come back as string, bytes answers as
    /// byte[].
    /// </remarks>
    public sealed class TarselClient : IDisposable
    {
        private IntPtr handle;

        internal TarselClient(IntPtr handle)
        {
            this.handle = handle;
        }

        ~TarselClient()
        {
            Dispose();
        }

        /// <summary>Connects to "host:port" ("tls://host:port" for TLS) and opens the session
        /// with the token, each wait at most waitSeconds.</summary>
        public static TarselClient Open(string address, string token, int waitSeconds = 15)
        {
            CInterface.Load();
            return OpenLoaded(address, token, waitSeconds);
        }

        [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.NoInlining)]
        private static TarselClient OpenLoaded(string address, string token, int waitSeconds)
        {
            byte[] a = Utf8(address), t = Utf8(token);
            IntPtr client;
            CInterface.Check(CInterface.tarsel_open(a, a.Length, t, t.Length, waitSeconds, out client));
            return new TarselClient(client);
        }

        public bool IsClosed { get { return handle == IntPtr.Zero; } }

        public void Dispose()
        {
            IntPtr closing = handle;
            handle = IntPtr.Zero;
            if (closing != IntPtr.Zero) CInterface.tarsel_close(closing);
            GC.SuppressFinalize(this);
        }

        internal static byte[] Utf8(string text)
        {
            return Encoding.UTF8.GetBytes(text);
        }

        private static string Text(byte[] bytes)
        {
            return Encoding.UTF8.GetString(bytes);
        }

        private byte[] Answer(IntPtr error, IntPtr answer, long length)
        {
            CInterface.Check(error);
            return CInterface.Take(answer, length);
        }

        // Method settings: they hold for this connection only.
        public void SetSignMethod(string method)
        {
            byte[] m = Utf8(method);
            CInterface.Check(CInterface.tarsel_set_sign_method(handle, m, m.Length));
        }

        public string GetSignMethod()
        {
            IntPtr a; long al;
            return Text(Answer(CInterface.tarsel_get_sign_method(handle, out a, out al), a, al));
        }

        public void SetEncryptMethod(string method)
        {
            byte[] m = Utf8(method);
            CInterface.Check(CInterface.tarsel_set_encrypt_method(handle, m, m.Length));
        }

        public string GetEncryptMethod()
        {
            IntPtr a; long al;
            return Text(Answer(CInterface.tarsel_get_encrypt_method(handle, out a, out al), a, al));
        }

        // Certificates and random data.
        /// <summary>The server's certificate: 1 signing, 2 encryption.</summary>
        public string GetServerCertificate(int certSelector)
        {
            IntPtr a; long al;
            return Text(Answer(CInterface.tarsel_get_server_certificate(handle, certSelector, out a, out al), a, al));
        }

        /// <summary>randomLength (above 0) random bytes from the server, in Base64.</summary>
        public string GenRandom(int randomLength)
        {
            IntPtr a; long al;
            return Text(Answer(CInterface.tarsel_gen_random(handle, randomLength, out a, out al), a, al));
        }

        public string GetCertInfo(string certificate, int infoType)
        {
            byte[] c = Utf8(certificate);
            IntPtr a; long al;
            return Text(Answer(CInterface.tarsel_get_cert_info(handle, c, c.Length, infoType, out a, out al), a, al));
        }

        public string GetCertInfoByOid(string certificate, string oid)
        {
            byte[] c = Utf8(certificate), o = Utf8(oid);
            IntPtr a; long al;
            return Text(Answer(CInterface.tarsel_get_cert_info_by_oid(handle, c, c.Length, o, o.Length, out a, out al), a, al));
        }

        public void ValidateCert(string certificate)
        {
            byte[] c = Utf8(certificate);
            CInterface.Check(CInterface.tarsel_validate_cert(handle, c, c.Length));
        }

        // Signatures over data and over a local file.
        public string SignData(byte[] data)
        {
            IntPtr a; long al;
            return Text(Answer(CInterface.tarsel_sign_data(handle, data, data.Length, out a, out al), a, al));
        }

        public string SignData(string data)
        {
            return SignData(Utf8(data));
        }

        public void VerifySignedData(string certificate, byte[] data, string signature)
        {
            byte[] c = Utf8(certificate), s = Utf8(signature);
            CInterface.Check(CInterface.tarsel_verify_signed_data(handle, c, c.Length, data, data.Length, s, s.Length));
        }

        public byte[] SignFile(string inputPath)
        {
            byte[] p = Utf8(inputPath);
            IntPtr a; long al;
            return Answer(CInterface.tarsel_sign_file(handle, p, p.Length, out a, out al), a, al);
        }

        public void VerifySignedFile(string certificate, string inputPath, byte[] signature)
        {
            byte[] c = Utf8(certificate), p = Utf8(inputPath);
            CInterface.Check(CInterface.tarsel_verify_signed_file(handle, c, c.Length, p, p.Length, signature, signature.Length));
        }

        // Symmetric encryption with a key text.
        public byte[] EncryptData(string key, byte[] data)
        {
            byte[] k = Utf8(key);
            IntPtr a; long al;
            return Answer(CInterface.tarsel_encrypt_data(handle, k, k.Length, data, data.Length, out a, out al), a, al);
        }

        public byte[] DecryptData(string key, byte[] data)
        {
            byte[] k = Utf8(key);
            IntPtr a; long al;
            return Answer(CInterface.tarsel_decrypt_data(handle, k, k.Length, data, data.Length, out a, out al), a, al);
        }

        /// <summary>Writes outputPath (created or emptied) only when the server succeeds.</summary>
        public void EncryptFile(string key, string inputPath, string outputPath)
        {
            byte[] k = Utf8(key), i = Utf8(inputPath), o = Utf8(outputPath);
            CInterface.Check(CInterface.tarsel_encrypt_file(handle, k, k.Length, i, i.Length, o, o.Length));
        }

        public void DecryptFile(string key, string inputPath, string outputPath)
        {
            byte[] k = Utf8(key), i = Utf8(inputPath), o = Utf8(outputPath);
            CInterface.Check(CInterface.tarsel_decrypt_file(handle, k, k.Length, i, i.Length, o, o.Length));
        }

        // Public-key encryption for a certificate, decryption with the server's key.
        public string PubKeyEncrypt(string certificate, byte[] data)
        {
            byte[] c = Utf8(certificate);
            IntPtr a; long al;
            return Text(Answer(CInterface.tarsel_pub_key_encrypt(handle, c, c.Length, data, data.Length, out a, out al), a, al));
        }

        public byte[] PriKeyDecrypt(string data)
        {
            byte[] d = Utf8(data);
            IntPtr a; long al;
            return Answer(CInterface.tarsel_pri_key_decrypt(handle, d, d.Length, out a, out al), a, al);
        }

        // PKCS#7 signed data.
        public string SignDataByP7(byte[] data)
        {
            IntPtr a; long al;
            return Text(Answer(CInterface.tarsel_sign_data_by_p7(handle, data, data.Length, out a, out al), a, al));
        }

        public void VerifySignedDataByP7(string signedData)
        {
            byte[] s = Utf8(signedData);
            CInterface.Check(CInterface.tarsel_verify_signed_data_by_p7(handle, s, s.Length));
        }

        public string GetP7SignDataInfo(string signedData, int infoType)
        {
            byte[] s = Utf8(signedData);
            IntPtr a; long al;
            return Text(Answer(CInterface.tarsel_get_p7_sign_data_info(handle, s, s.Length, infoType, out a, out al), a, al));
        }

        // XML signatures.
        public string SignDataXML(string document)
        {
            byte[] d = Utf8(document);
            IntPtr a; long al;
            return Text(Answer(CInterface.tarsel_sign_data_xml(handle, d, d.Length, out a, out al), a, al));
        }

        public void VerifySignedDataXML(string signedDocument)
        {
            byte[] s = Utf8(signedDocument);
            CInterface.Check(CInterface.tarsel_verify_signed_data_xml(handle, s, s.Length));
        }

        public string GetXMLSignatureInfo(string signedDocument, int infoType)
        {
            byte[] s = Utf8(signedDocument);
            IntPtr a; long al;
            return Text(Answer(CInterface.tarsel_get_xml_signature_info(handle, s, s.Length, infoType, out a, out al), a, al));
        }

        // Time stamps.
        public string CreateTimeStampRequest(byte[] data)
        {
            IntPtr a; long al;
            return Text(Answer(CInterface.tarsel_create_time_stamp_request(handle, data, data.Length, out a, out al), a, al));
        }

        public string CreateTimeStampResponse(string request)
        {
            byte[] r = Utf8(request);
            IntPtr a; long al;
            return Text(Answer(CInterface.tarsel_create_time_stamp_response(handle, r, r.Length, out a, out al), a, al));
        }

        public void VerifyTimeStamp(byte[] data, string response)
        {
            byte[] r = Utf8(response);
            CInterface.Check(CInterface.tarsel_verify_time_stamp(handle, data, data.Length, r, r.Length));
        }

        public string GetTimeStampInfo(string response, int infoType)
        {
            byte[] r = Utf8(response);
            IntPtr a; long al;
            return Text(Answer(CInterface.tarsel_get_time_stamp_info(handle, r, r.Length, infoType, out a, out al), a, al));
        }
    }
}
