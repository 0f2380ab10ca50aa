// The families an application may be allowed: every operation but the open
// belongs to exactly one, named in the server's handler table.
#ifndef TARSEL_SERVER_OPERATION_FAMILIES_H
#define TARSEL_SERVER_OPERATION_FAMILIES_H

#include <cstdint>

#include "names.h"

namespace tarsel::server {

// From 1, so that a handler row left without its family holds none.
enum class Family : std::uint8_t {
  kSign = 1,
  kVerify,
  kEncrypt,
  kDecrypt,
  kPkcs7,
  kXml,
  kTimestamp,
  kCertificates,
  kRandom,
};

// As the applications file and `app add --allow` name them.
inline constexpr Named<Family> kFamilies[] = {
    {Family::kSign, "sign"},           {Family::kVerify, "verify"},
    {Family::kEncrypt, "encrypt"},     {Family::kDecrypt, "decrypt"},
    {Family::kPkcs7, "pkcs7"},         {Family::kXml, "xml"},
    {Family::kTimestamp, "timestamp"}, {Family::kCertificates, "certificates"},
    {Family::kRandom, "random"},
};
// Stands for every family, those added later included.
inline constexpr char kAllFamilies[] = "all";

// One bit a family.
using FamilySet = std::uint32_t;
constexpr FamilySet FamilyBit(Family family) {
  return FamilySet{1} << static_cast<unsigned>(family);
}
constexpr FamilySet EveryFamily() {
  FamilySet every = 0;
  for (const Named<Family>& row : kFamilies) every |= FamilyBit(row.value);
  return every;
}
constexpr FamilySet kEveryFamily = EveryFamily();

}  // namespace tarsel::server

#endif
