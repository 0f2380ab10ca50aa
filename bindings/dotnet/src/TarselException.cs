using System;

namespace Tarsel
{
    /// <summary>Who failed a call.</summary>
    public enum TarselErrorOrigin
    {
        Server,
        Library,
    }

    /// <summary>
    /// A call that failed: the server refused it, with the server's own code unchanged, or the
    /// library failed, with one of its codes 100 to 112 (the RC_ codes of TarselServer_c.h).
    /// </summary>
    [Serializable]
    public class TarselException : Exception
    {
        public TarselException(int code, TarselErrorOrigin origin, string text)
            : base("error " + code + " from the " + origin.ToString().ToLowerInvariant() + ": " + text)
        {
            Code = code;
            Origin = origin;
            Text = text;
        }

        public int Code { get; private set; }
        public TarselErrorOrigin Origin { get; private set; }
        public bool FromServer { get { return Origin == TarselErrorOrigin.Server; } }
        /// <summary>Why, in the words of whoever failed.</summary>
        public string Text { get; private set; }
    }
}
