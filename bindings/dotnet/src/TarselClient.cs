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

        // The shapes of the C operations after the client: inputs (bytes, length), a number, and
        // an answer (pointer, length) or none. Each method below names its function and shape.
        private delegate IntPtr InputCall(IntPtr client, byte[] in0, long in0Length);
        private delegate IntPtr TwoInputCall(IntPtr client, byte[] in0, long in0Length, byte[] in1, long in1Length);
        private delegate IntPtr ThreeInputCall(IntPtr client, byte[] in0, long in0Length, byte[] in1, long in1Length,
                                               byte[] in2, long in2Length);
        private delegate IntPtr AnswerCall(IntPtr client, out IntPtr answer, out long answerLength);
        private delegate IntPtr NumberAnswerCall(IntPtr client, int number, out IntPtr answer, out long answerLength);
        private delegate IntPtr InputAnswerCall(IntPtr client, byte[] in0, long in0Length, out IntPtr answer,
                                                out long answerLength);
        private delegate IntPtr InputNumberAnswerCall(IntPtr client, byte[] in0, long in0Length, int number,
                                                      out IntPtr answer, out long answerLength);
        private delegate IntPtr TwoInputAnswerCall(IntPtr client, byte[] in0, long in0Length, byte[] in1,
                                                   long in1Length, out IntPtr answer, out long answerLength);

        private void Run(InputCall call, byte[] in0)
        {
            CInterface.Check(call(handle, in0, in0.Length));
        }

        private void Run(TwoInputCall call, byte[] in0, byte[] in1)
        {
            CInterface.Check(call(handle, in0, in0.Length, in1, in1.Length));
        }

        private void Run(ThreeInputCall call, byte[] in0, byte[] in1, byte[] in2)
        {
            CInterface.Check(call(handle, in0, in0.Length, in1, in1.Length, in2, in2.Length));
        }

        private static byte[] Answer(IntPtr error, IntPtr answer, long length)
        {
            CInterface.Check(error);
            return CInterface.Take(answer, length);
        }

        private byte[] Bytes(AnswerCall call)
        {
            IntPtr a; long al;
            return Answer(call(handle, out a, out al), a, al);
        }

        private byte[] Bytes(NumberAnswerCall call, int number)
        {
            IntPtr a; long al;
            return Answer(call(handle, number, out a, out al), a, al);
        }

        private byte[] Bytes(InputAnswerCall call, byte[] in0)
        {
            IntPtr a; long al;
            return Answer(call(handle, in0, in0.Length, out a, out al), a, al);
        }

        private byte[] Bytes(InputNumberAnswerCall call, byte[] in0, int number)
        {
            IntPtr a; long al;
            return Answer(call(handle, in0, in0.Length, number, out a, out al), a, al);
        }

        private byte[] Bytes(TwoInputAnswerCall call, byte[] in0, byte[] in1)
        {
            IntPtr a; long al;
            return Answer(call(handle, in0, in0.Length, in1, in1.Length, out a, out al), a, al);
        }

        // Method settings: they hold for this connection only.
        public void SetSignMethod(string method)
        {
            Run(CInterface.tarsel_set_sign_method, Utf8(method));
        }

        public string GetSignMethod()
        {
            return Text(Bytes(CInterface.tarsel_get_sign_method));
        }

        public void SetEncryptMethod(string method)
        {
            Run(CInterface.tarsel_set_encrypt_method, Utf8(method));
        }

        public string GetEncryptMethod()
        {
            return Text(Bytes(CInterface.tarsel_get_encrypt_method));
        }

        // Certificates and random data.
        /// <summary>The server's certificate: 1 signing, 2 encryption.</summary>
        public string GetServerCertificate(int certSelector)
        {
            return Text(Bytes(CInterface.tarsel_get_server_certificate, certSelector));
        }

        /// <summary>randomLength (above 0) random bytes from the server, in Base64.</summary>
        public string GenRandom(int randomLength)
        {
            return Text(Bytes(CInterface.tarsel_gen_random, randomLength));
        }

        public string GetCertInfo(string certificate, int infoType)
        {
            return Text(Bytes(CInterface.tarsel_get_cert_info, Utf8(certificate), infoType));
        }

        public string GetCertInfoByOid(string certificate, string oid)
        {
            return Text(Bytes(CInterface.tarsel_get_cert_info_by_oid, Utf8(certificate), Utf8(oid)));
        }

        public void ValidateCert(string certificate)
        {
            Run(CInterface.tarsel_validate_cert, Utf8(certificate));
        }

        // Signatures over data and over a local file.
        public string SignData(byte[] data)
        {
            return Text(Bytes(CInterface.tarsel_sign_data, data));
        }

        public string SignData(string data)
        {
            return SignData(Utf8(data));
        }

        public void VerifySignedData(string certificate, byte[] data, string signature)
        {
            Run(CInterface.tarsel_verify_signed_data, Utf8(certificate), data, Utf8(signature));
        }

        public byte[] SignFile(string inputPath)
        {
            return Bytes(CInterface.tarsel_sign_file, Utf8(inputPath));
        }

        public void VerifySignedFile(string certificate, string inputPath, byte[] signature)
        {
            Run(CInterface.tarsel_verify_signed_file, Utf8(certificate), Utf8(inputPath), signature);
        }

        // Symmetric encryption with a key text.
        public byte[] EncryptData(string key, byte[] data)
        {
            return Bytes(CInterface.tarsel_encrypt_data, Utf8(key), data);
        }

        public byte[] DecryptData(string key, byte[] data)
        {
            return Bytes(CInterface.tarsel_decrypt_data, Utf8(key), data);
        }

        /// <summary>Writes outputPath (created or emptied) only when the server succeeds.</summary>
        public void EncryptFile(string key, string inputPath, string outputPath)
        {
            Run(CInterface.tarsel_encrypt_file, Utf8(key), Utf8(inputPath), Utf8(outputPath));
        }

        public void DecryptFile(string key, string inputPath, string outputPath)
        {
            Run(CInterface.tarsel_decrypt_file, Utf8(key), Utf8(inputPath), Utf8(outputPath));
        }

        // Public-key encryption for a certificate, decryption with the server's key.
        public string PubKeyEncrypt(string certificate, byte[] data)
        {
            return Text(Bytes(CInterface.tarsel_pub_key_encrypt, Utf8(certificate), data));
        }

        public byte[] PriKeyDecrypt(string data)
        {
            return Bytes(CInterface.tarsel_pri_key_decrypt, Utf8(data));
        }

        // PKCS#7 signed data.
        public string SignDataByP7(byte[] data)
        {
            return Text(Bytes(CInterface.tarsel_sign_data_by_p7, data));
        }

        public void VerifySignedDataByP7(string signedData)
        {
            Run(CInterface.tarsel_verify_signed_data_by_p7, Utf8(signedData));
        }

        public string GetP7SignDataInfo(string signedData, int infoType)
        {
            return Text(Bytes(CInterface.tarsel_get_p7_sign_data_info, Utf8(signedData), infoType));
        }

        // XML signatures.
        public string SignDataXML(string document)
        {
            return Text(Bytes(CInterface.tarsel_sign_data_xml, Utf8(document)));
        }

        public void VerifySignedDataXML(string signedDocument)
        {
            Run(CInterface.tarsel_verify_signed_data_xml, Utf8(signedDocument));
        }

        public string GetXMLSignatureInfo(string signedDocument, int infoType)
        {
            return Text(Bytes(CInterface.tarsel_get_xml_signature_info, Utf8(signedDocument), infoType));
        }

        // Time stamps.
        public string CreateTimeStampRequest(byte[] data)
        {
            return Text(Bytes(CInterface.tarsel_create_time_stamp_request, data));
        }

        public string CreateTimeStampResponse(string request)
        {
            return Text(Bytes(CInterface.tarsel_create_time_stamp_response, Utf8(request)));
        }

        public void VerifyTimeStamp(byte[] data, string response)
        {
            Run(CInterface.tarsel_verify_time_stamp, data, Utf8(response));
        }

        public string GetTimeStampInfo(string response, int infoType)
        {
            return Text(Bytes(CInterface.tarsel_get_time_stamp_info, Utf8(response), infoType));
        }
    }
}
