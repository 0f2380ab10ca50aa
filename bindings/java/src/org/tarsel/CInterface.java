package org.tarsel;

import com.sun.jna.NativeLibrary;
import com.sun.jna.Pointer;
import com.sun.jna.ptr.LongByReference;
import com.sun.jna.ptr.PointerByReference;
import java.nio.charset.StandardCharsets;

/**
 * The C functions of tarsel/tarsel.h, bound directly (no proxy per call), from the file
 * TARSEL_LIBRARY names or else the library "tarsel" as the system's loader finds it.
 */
final class CInterface {
  static {
    String path = System.getenv("TARSEL_LIBRARY");
    com.sun.jna.Native.register(
        NativeLibrary.getInstance(path != null && !path.isEmpty() ? path : "tarsel"));
  }

  private CInterface() {}

  static native int tarsel_error_code(Pointer error);

  static native int tarsel_error_from_server(Pointer error);

  static native Pointer tarsel_error_text(Pointer error, LongByReference length);

  static native void tarsel_error_free(Pointer error);

  static native void tarsel_free(Pointer answer);

  static native Pointer tarsel_open(
      byte[] address, long addressLength, byte[] token, long tokenLength, int waitSeconds,
      PointerByReference client);

  static native void tarsel_close(Pointer client);

  static native Pointer tarsel_pool_open(
      byte[] address, long addressLength, byte[] token, long tokenLength, int maxConnections,
      int borrowWaitMilliseconds, int waitSeconds, PointerByReference pool);

  static native Pointer tarsel_pool_borrow(Pointer pool, PointerByReference client);

  static native void tarsel_pool_close(Pointer pool);

  // The operations: an input is (bytes, length), an answer (pointer, length).
  static native Pointer tarsel_set_sign_method(Pointer c, byte[] m, long ml);

  static native Pointer tarsel_get_sign_method(Pointer c, PointerByReference a, LongByReference al);

  static native Pointer tarsel_set_encrypt_method(Pointer c, byte[] m, long ml);

  static native Pointer tarsel_get_encrypt_method(
      Pointer c, PointerByReference a, LongByReference al);

  static native Pointer tarsel_get_server_certificate(
      Pointer c, int selector, PointerByReference a, LongByReference al);

  static native Pointer tarsel_gen_random(
      Pointer c, int length, PointerByReference a, LongByReference al);

  static native Pointer tarsel_get_cert_info(
      Pointer c, byte[] cert, long certl, int infoType, PointerByReference a, LongByReference al);

  static native Pointer tarsel_get_cert_info_by_oid(
      Pointer c, byte[] cert, long certl, byte[] oid, long oidl, PointerByReference a,
      LongByReference al);

  static native Pointer tarsel_validate_cert(Pointer c, byte[] cert, long certl);

  static native Pointer tarsel_sign_data(
      Pointer c, byte[] d, long dl, PointerByReference a, LongByReference al);

  static native Pointer tarsel_verify_signed_data(
      Pointer c, byte[] cert, long certl, byte[] d, long dl, byte[] s, long sl);

  static native Pointer tarsel_sign_file(
      Pointer c, byte[] path, long pathl, PointerByReference a, LongByReference al);

  static native Pointer tarsel_verify_signed_file(
      Pointer c, byte[] cert, long certl, byte[] path, long pathl, byte[] s, long sl);

  static native Pointer tarsel_encrypt_data(
      Pointer c, byte[] k, long kl, byte[] d, long dl, PointerByReference a, LongByReference al);

  static native Pointer tarsel_decrypt_data(
      Pointer c, byte[] k, long kl, byte[] d, long dl, PointerByReference a, LongByReference al);

  static native Pointer tarsel_encrypt_file(
      Pointer c, byte[] k, long kl, byte[] in, long inl, byte[] out, long outl);

  static native Pointer tarsel_decrypt_file(
      Pointer c, byte[] k, long kl, byte[] in, long inl, byte[] out, long outl);

  static native Pointer tarsel_pub_key_encrypt(
      Pointer c, byte[] cert, long certl, byte[] d, long dl, PointerByReference a,
      LongByReference al);

  static native Pointer tarsel_pri_key_decrypt(
      Pointer c, byte[] d, long dl, PointerByReference a, LongByReference al);

  static native Pointer tarsel_sign_data_by_p7(
      Pointer c, byte[] d, long dl, PointerByReference a, LongByReference al);

  static native Pointer tarsel_verify_signed_data_by_p7(Pointer c, byte[] s, long sl);

  static native Pointer tarsel_get_p7_sign_data_info(
      Pointer c, byte[] s, long sl, int infoType, PointerByReference a, LongByReference al);

  static native Pointer tarsel_sign_data_xml(
      Pointer c, byte[] d, long dl, PointerByReference a, LongByReference al);

  static native Pointer tarsel_verify_signed_data_xml(Pointer c, byte[] s, long sl);

  static native Pointer tarsel_get_xml_signature_info(
      Pointer c, byte[] s, long sl, int infoType, PointerByReference a, LongByReference al);

  static native Pointer tarsel_create_time_stamp_request(
      Pointer c, byte[] d, long dl, PointerByReference a, LongByReference al);

  static native Pointer tarsel_create_time_stamp_response(
      Pointer c, byte[] r, long rl, PointerByReference a, LongByReference al);

  static native Pointer tarsel_verify_time_stamp(Pointer c, byte[] d, long dl, byte[] r, long rl);

  static native Pointer tarsel_get_time_stamp_info(
      Pointer c, byte[] r, long rl, int infoType, PointerByReference a, LongByReference al);

  /** Throws the tarsel_error the library returned, after freeing it; nothing for null. */
  static void check(Pointer error) {
    if (error == null) return;
    try {
      LongByReference length = new LongByReference();
      Pointer text = tarsel_error_text(error, length);
      String message =
          new String(text.getByteArray(0, (int) length.getValue()), StandardCharsets.UTF_8);
      TarselException.Origin origin =
          tarsel_error_from_server(error) != 0
              ? TarselException.Origin.SERVER
              : TarselException.Origin.LIBRARY;
      throw new TarselException(tarsel_error_code(error), origin, message);
    } finally {
      tarsel_error_free(error);
    }
  }
}
