"""sign_and_verify: the Python binding as an application uses it. Signs a
text, verifies the signature with the server's signing certificate, shows how
a refusal reads, then signs from several threads through a pool.

    TARSEL_LIBRARY=/path/to/libtarsel.so python3 sign_and_verify.py HOST:PORT TOKEN_FILE [TEXT]

The token is read from a file: a command line is visible to other users.
"""

import sys
import threading

import tarsel


def main() -> int:
    address, token_file = sys.argv[1], sys.argv[2]
    text = sys.argv[3] if len(sys.argv) > 3 else "text to sign"
    with open(token_file) as file:
        token = file.read().strip()

    with tarsel.Client.open(address, token) as client:
        certificate = client.get_server_certificate(1)
        signature = client.sign_data(text)
        client.verify_signed_data(certificate, text, signature)
        print(f"signed and verified: {signature[:16]}...")
        try:
            client.verify_signed_data(certificate, text + " changed", signature)
        except tarsel.ServerError as refused:
            print(f"a changed text: code {refused.code}, {refused.text}")

    with tarsel.Pool(address, token, max_connections=2) as pool:
        def sign(number: int) -> None:
            with pool.client() as lent:
                lent.sign_data(f"{text} {number}")

        threads = [threading.Thread(target=sign, args=(n,)) for n in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    print("4 signatures through a pool of 2")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except tarsel.Error as failure:
        print(failure, file=sys.stderr)
        sys.exit(1)
