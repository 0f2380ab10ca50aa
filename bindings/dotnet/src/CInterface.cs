using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Tarsel
{
    /// <summary>
    /// The C functions of tarsel/tarsel.h: tarsel.dll on Windows, libtarsel elsewhere, as the
    /// system's loader finds it. The file TARSEL_LIBRARY names is loaded first (LoadLibrary on
    /// Windows, dlopen elsewhere), and the loader then takes that module, already loaded under
    /// its name, for every call: Mono 6.8 has no resolver to point P/Invoke at a path.
    /// </summary>
    internal static class CInterface
    {
        private const string Library = "tarsel";
        private const int RtldNow = 2;
        private const int RtldGlobal = 0x100;

        private static readonly object loading = new object();
        private static bool loaded;

        // Loads the file TARSEL_LIBRARY names, once. Called, and not inlined, before the first
        // method that holds a P/Invoke is compiled: Mono binds a call's library when it compiles
        // its caller.
        [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.NoInlining)]
        internal static void Load()
        {
            lock (loading)
            {
                if (!loaded)
                {
                    LoadNamedLibrary();
                    loaded = true;
                }
            }
        }

        private static void LoadNamedLibrary()
        {
            string path = Environment.GetEnvironmentVariable("TARSEL_LIBRARY");
            if (string.IsNullOrEmpty(path))
            {
                return;
            }
            if (!System.IO.File.Exists(path))
            {
                throw new DllNotFoundException("TARSEL_LIBRARY names a file that does not exist: " + path);
            }
            bool windows = Environment.OSVersion.Platform == PlatformID.Win32NT;
            IntPtr loaded = windows ? LoadLibraryW(path) : dlopen(path, RtldNow | RtldGlobal);
            if (loaded == IntPtr.Zero)
            {
                string reason = windows ? "" : ": " + Marshal.PtrToStringAnsi(dlerror());
                throw new DllNotFoundException("TARSEL_LIBRARY names a file that does not load: " + path + reason);
            }
        }

        [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true)]
        private static extern IntPtr LoadLibraryW(string path);

        [DllImport("libdl.so.2")]
        private static extern IntPtr dlopen(string path, int flags);

        [DllImport("libdl.so.2")]
        private static extern IntPtr dlerror();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int tarsel_error_code(IntPtr error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int tarsel_error_from_server(IntPtr error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_error_text(IntPtr error, out long length);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void tarsel_error_free(IntPtr error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void tarsel_free(IntPtr answer);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_open(byte[] address, long addressLength, byte[] token,
                                                  long tokenLength, int waitSeconds, out IntPtr client);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void tarsel_close(IntPtr client);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_pool_open(byte[] address, long addressLength, byte[] token,
                                                       long tokenLength, int maxConnections,
                                                       int borrowWaitMilliseconds, int waitSeconds,
                                                       out IntPtr pool);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_pool_borrow(IntPtr pool, out IntPtr client);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void tarsel_pool_close(IntPtr pool);

        // The operations: an input is (bytes, length), an answer (pointer, length).
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_set_sign_method(IntPtr client, byte[] in0, long in0Length);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_get_sign_method(IntPtr client, out IntPtr answer, out long answerLength);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_set_encrypt_method(IntPtr client, byte[] in0, long in0Length);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_get_encrypt_method(IntPtr client, out IntPtr answer, out long answerLength);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_get_server_certificate(IntPtr client, int number, out IntPtr answer, out long answerLength);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_gen_random(IntPtr client, int number, out IntPtr answer, out long answerLength);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_get_cert_info(IntPtr client, byte[] in0, long in0Length, int number, out IntPtr answer, out long answerLength);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_get_cert_info_by_oid(IntPtr client, byte[] in0, long in0Length, byte[] in1, long in1Length, out IntPtr answer, out long answerLength);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_validate_cert(IntPtr client, byte[] in0, long in0Length);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_sign_data(IntPtr client, byte[] in0, long in0Length, out IntPtr answer, out long answerLength);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_verify_signed_data(IntPtr client, byte[] in0, long in0Length, byte[] in1, long in1Length, byte[] in2, long in2Length);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_sign_file(IntPtr client, byte[] in0, long in0Length, out IntPtr answer, out long answerLength);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_verify_signed_file(IntPtr client, byte[] in0, long in0Length, byte[] in1, long in1Length, byte[] in2, long in2Length);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_encrypt_data(IntPtr client, byte[] in0, long in0Length, byte[] in1, long in1Length, out IntPtr answer, out long answerLength);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_decrypt_data(IntPtr client, byte[] in0, long in0Length, byte[] in1, long in1Length, out IntPtr answer, out long answerLength);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_encrypt_file(IntPtr client, byte[] in0, long in0Length, byte[] in1, long in1Length, byte[] in2, long in2Length);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_decrypt_file(IntPtr client, byte[] in0, long in0Length, byte[] in1, long in1Length, byte[] in2, long in2Length);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_pub_key_encrypt(IntPtr client, byte[] in0, long in0Length, byte[] in1, long in1Length, out IntPtr answer, out long answerLength);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_pri_key_decrypt(IntPtr client, byte[] in0, long in0Length, out IntPtr answer, out long answerLength);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_sign_data_by_p7(IntPtr client, byte[] in0, long in0Length, out IntPtr answer, out long answerLength);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_verify_signed_data_by_p7(IntPtr client, byte[] in0, long in0Length);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_get_p7_sign_data_info(IntPtr client, byte[] in0, long in0Length, int number, out IntPtr answer, out long answerLength);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_sign_data_xml(IntPtr client, byte[] in0, long in0Length, out IntPtr answer, out long answerLength);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_verify_signed_data_xml(IntPtr client, byte[] in0, long in0Length);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_get_xml_signature_info(IntPtr client, byte[] in0, long in0Length, int number, out IntPtr answer, out long answerLength);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_create_time_stamp_request(IntPtr client, byte[] in0, long in0Length, out IntPtr answer, out long answerLength);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_create_time_stamp_response(IntPtr client, byte[] in0, long in0Length, out IntPtr answer, out long answerLength);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_verify_time_stamp(IntPtr client, byte[] in0, long in0Length, byte[] in1, long in1Length);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tarsel_get_time_stamp_info(IntPtr client, byte[] in0, long in0Length, int number, out IntPtr answer, out long answerLength);

        /// <summary>Throws the tarsel_error the library returned, after freeing it.</summary>
        internal static void Check(IntPtr error)
        {
            if (error == IntPtr.Zero) return;
            try
            {
                long length;
                IntPtr text = tarsel_error_text(error, out length);
                var origin = tarsel_error_from_server(error) != 0 ? TarselErrorOrigin.Server : TarselErrorOrigin.Library;
                throw new TarselException(tarsel_error_code(error), origin, Encoding.UTF8.GetString(Copy(text, length)));
            }
            finally
            {
                tarsel_error_free(error);
            }
        }

        /// <summary>An answer's bytes, given back to the library.</summary>
        internal static byte[] Take(IntPtr answer, long length)
        {
            try
            {
                return Copy(answer, length);
            }
            finally
            {
                tarsel_free(answer);
            }
        }

        private static byte[] Copy(IntPtr data, long length)
        {
            var bytes = new byte[checked((int)length)];
            Marshal.Copy(data, bytes, 0, bytes.Length);
            return bytes;
        }
    }
}
