// SignAndVerify: the .NET binding as an application uses it. Signs a text,
// verifies the signature with the server's signing certificate, shows how a
// refusal reads, then signs from several threads through a pool.
//
//   mcs -r:Tarsel.dll SignAndVerify.cs && mono SignAndVerify.exe HOST:PORT TOKEN_FILE [TEXT]
using System;
using System.IO;
using System.Linq;
using System.Text;
using System.Threading;
using Tarsel;

public static class SignAndVerify
{
    public static int Main(string[] args)
    {
        string address = args[0];
        string token = File.ReadAllText(args[1]).Trim();
        string text = args.Length > 2 ? args[2] : "text to sign";
        byte[] data = Encoding.UTF8.GetBytes(text);

        using (TarselClient client = TarselClient.Open(address, token))
        {
            string certificate = client.GetServerCertificate(1);
            string signature = client.SignData(data);
            client.VerifySignedData(certificate, data, signature);
            Console.WriteLine("signed and verified: " + signature.Substring(0, 16) + "...");
            try
            {
                client.VerifySignedData(certificate, Encoding.UTF8.GetBytes(text + " changed"), signature);
            }
            catch (TarselException refused)
            {
                Console.WriteLine("a changed text: code " + refused.Code + ", " + refused.Text);
            }
        }

        using (var pool = new TarselPool(address, token, 2))
        {
            var threads = Enumerable.Range(0, 4).Select(n => new Thread(() =>
            {
                using (TarselClient lent = pool.Borrow()) lent.SignData(text + " " + n);
            })).ToList();
            threads.ForEach(thread => thread.Start());
            threads.ForEach(thread => thread.Join());
        }
        Console.WriteLine("4 signatures through a pool of 2");
        return 0;
    }
}
