// tavrin-cmd's own GSSAPI entry points: each reaches the Kerberos library's
// function of the same name with its arguments in place, the name type
// included, and its results come back as the library gave them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

extern "C" {
using OM_uint32 = std::uint32_t;
struct Oid {
  OM_uint32 length;
  void* elements;
};
struct OidSet {
  size_t count;
  Oid* elements;
};
struct Buffer {
  size_t length;
  void* value;
};
extern Oid* GSS_C_NT_HOSTBASED_SERVICE;
OM_uint32 gss_import_name(OM_uint32*, Buffer*, Oid*, void**);
OM_uint32 gss_release_name(OM_uint32*, void**);
OM_uint32 gss_indicate_mechs(OM_uint32*, OidSet**);
OM_uint32 gss_release_oid_set(OM_uint32*, OidSet**);
OM_uint32 gss_init_sec_context(OM_uint32*, void*, void**, void*, Oid*, OM_uint32, OM_uint32, void*, Buffer*, Oid**,
                               Buffer*, OM_uint32*, OM_uint32*);
OM_uint32 gss_delete_sec_context(OM_uint32*, void**, Buffer*);
OM_uint32 gss_display_status(OM_uint32*, OM_uint32, int, Oid*, OM_uint32*, Buffer*);
OM_uint32 gss_release_buffer(OM_uint32*, Buffer*);
}

namespace {

constexpr OM_uint32 kMechCode = 2;  // GSS_C_MECH_CODE
constexpr OM_uint32 kGssCode = 1;   // GSS_C_GSS_CODE

std::string status_text(OM_uint32 code, int type) {
  OM_uint32 minor = 0, context = 0;
  Buffer text{0, nullptr};
  EXPECT_EQ(gss_display_status(&minor, code, type, nullptr, &context, &text), 0u);
  std::string s(static_cast<const char*>(text.value), text.length);
  EXPECT_EQ(gss_release_buffer(&minor, &text), 0u);
  EXPECT_EQ(text.value, nullptr);
  return s;
}

TEST(CmdGssapi, ForwardsEveryCallTheGitLibraryMakes) {
  // The Kerberos mechanism is there (1.2.840.113554.1.2.2).
  OM_uint32 minor = 0;
  OidSet* mechs = nullptr;
  ASSERT_EQ(gss_indicate_mechs(&minor, &mechs), 0u);
  ASSERT_NE(mechs, nullptr);
  const unsigned char krb5[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02};
  bool found = false;
  for (size_t i = 0; i < mechs->count; ++i)
    found |= mechs->elements[i].length == sizeof krb5 && std::memcmp(mechs->elements[i].elements, krb5, sizeof krb5) == 0;
  EXPECT_TRUE(found);
  EXPECT_EQ(gss_release_oid_set(&minor, &mechs), 0u);
  EXPECT_EQ(mechs, nullptr);

  // A service name in the host-based form the Git library builds.
  std::string service = "HTTP@127.0.0.1";
  Buffer name_text{service.size(), service.data()};
  void* name = nullptr;
  ASSERT_EQ(gss_import_name(&minor, &name_text, GSS_C_NT_HOSTBASED_SERVICE, &name), 0u);
  ASSERT_NE(name, nullptr);

  // No ticket here: the context fails as Kerberos says, and its words come through.
  void* ctx = nullptr;
  Buffer output{0, nullptr};
  OM_uint32 flags = 0;
  const OM_uint32 major = gss_init_sec_context(&minor, nullptr, &ctx, name, nullptr, 0, 0, nullptr, nullptr, nullptr,
                                               &output, &flags, nullptr);
  EXPECT_NE(major & 0xffff0000u, 0u);
  EXPECT_FALSE(status_text(major, kGssCode).empty());
  EXPECT_NE(minor, 0u);
  EXPECT_FALSE(status_text(minor, kMechCode).empty());
  if (output.value) gss_release_buffer(&minor, &output);
  if (ctx) {
    EXPECT_EQ(gss_delete_sec_context(&minor, &ctx, nullptr), 0u);
  }
  EXPECT_EQ(gss_release_name(&minor, &name), 0u);
  EXPECT_EQ(name, nullptr);
}

}  // namespace
