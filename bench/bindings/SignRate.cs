using System;
using System.Diagnostics;
using System.Globalization;
using Tarsel;

/// <summary>The .NET binding's side of tarsel_bench_bindings: one client on the address given,
/// and for each line of standard input (seconds) the SignData exchanges per second.</summary>
public static class SignRate
{
    public static void Main(string[] args)
    {
        byte[] data = new byte[44];
        for (int i = 0; i < data.Length; ++i) data[i] = (byte)'x';
        using (TarselClient client = TarselClient.Open(args[0], ""))
        {
            for (string line; (line = Console.ReadLine()) != null;)
            {
                double seconds = double.Parse(line, CultureInfo.InvariantCulture);
                long count = 0;
                var clock = Stopwatch.StartNew();
                do
                {
                    client.SignData(data);
                    ++count;
                } while (clock.Elapsed.TotalSeconds < seconds);
                Console.WriteLine((count / clock.Elapsed.TotalSeconds).ToString(CultureInfo.InvariantCulture));
                Console.Out.Flush();
            }
        }
    }
}
