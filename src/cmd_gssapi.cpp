// The GSSAPI functions the Git library calls for "Negotiate" authentication,
// built into tavrin-cmd: the Kerberos library and its chain (seven shared
// objects, about 2 ms of every start) are opened on the first call instead of
// at start. Each function forwards to the library's own; when it cannot be
// opened every call fails as GSSAPI reports a failure, and the library then
// gives up on that authentication scheme as it does when Kerberos has no ticket.
#include <dlfcn.h>

#include <cstdint>
#include <mutex>

extern "C" {

using OM_uint32 = std::uint32_t;
struct gss_OID_desc_struct {
  OM_uint32 length;
  void* elements;
};
using gss_OID = gss_OID_desc_struct*;

// The standard value (1.2.840.113554.1.2.1.4), handed to the library as its own
// object so that nothing depends on comparing by value.
static unsigned char hostbased_service_bytes[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x01, 0x04};
static gss_OID_desc_struct hostbased_service = {sizeof hostbased_service_bytes, hostbased_service_bytes};
gss_OID GSS_C_NT_HOSTBASED_SERVICE = &hostbased_service;

}  // extern "C"

namespace {

constexpr OM_uint32 kFailure = 13u << 16;  // GSS_S_FAILURE

struct Gss {
  void* lib = nullptr;
  gss_OID hostbased_service = nullptr;
};

const Gss& gss() {
  static Gss g;
  static std::once_flag once;
  std::call_once(once, [] {
    // Never closed: names and contexts it made live until the process ends.
    g.lib = ::dlopen("libgssapi_krb5.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!g.lib) return;
    if (auto* oid = reinterpret_cast<gss_OID*>(::dlsym(g.lib, "GSS_C_NT_HOSTBASED_SERVICE")))
      g.hostbased_service = *oid;
  });
  return g;
}

template <class Fn>
Fn real(const char* name) {
  const Gss& g = gss();
  return g.lib ? reinterpret_cast<Fn>(::dlsym(g.lib, name)) : nullptr;
}

gss_OID own_oid(gss_OID oid) {
  return oid == &hostbased_service && gss().hostbased_service ? gss().hostbased_service : oid;
}

// Every function's last resort: the failure GSSAPI itself reports.
OM_uint32 failed(OM_uint32* minor) {
  if (minor) *minor = 0;
  return kFailure;
}

}  // namespace

extern "C" {

OM_uint32 gss_import_name(OM_uint32* minor, void* name, gss_OID type, void* out) {
  static const auto fn = real<OM_uint32 (*)(OM_uint32*, void*, gss_OID, void*)>("gss_import_name");
  return fn ? fn(minor, name, own_oid(type), out) : failed(minor);
}

OM_uint32 gss_init_sec_context(OM_uint32* minor, void* cred, void* ctx, void* target, gss_OID mech, OM_uint32 flags,
                               OM_uint32 time_req, void* bindings, void* input, gss_OID* actual_mech, void* output,
                               OM_uint32* ret_flags, OM_uint32* time_rec) {
  static const auto fn =
      real<OM_uint32 (*)(OM_uint32*, void*, void*, void*, gss_OID, OM_uint32, OM_uint32, void*, void*, gss_OID*, void*,
                         OM_uint32*, OM_uint32*)>("gss_init_sec_context");
  return fn ? fn(minor, cred, ctx, target, own_oid(mech), flags, time_req, bindings, input, actual_mech, output,
                 ret_flags, time_rec)
            : failed(minor);
}

OM_uint32 gss_delete_sec_context(OM_uint32* minor, void* ctx, void* output) {
  static const auto fn = real<OM_uint32 (*)(OM_uint32*, void*, void*)>("gss_delete_sec_context");
  return fn ? fn(minor, ctx, output) : failed(minor);
}

OM_uint32 gss_display_status(OM_uint32* minor, OM_uint32 status, int type, gss_OID mech, OM_uint32* message_context,
                             void* text) {
  static const auto fn =
      real<OM_uint32 (*)(OM_uint32*, OM_uint32, int, gss_OID, OM_uint32*, void*)>("gss_display_status");
  return fn ? fn(minor, status, type, own_oid(mech), message_context, text) : failed(minor);
}

OM_uint32 gss_indicate_mechs(OM_uint32* minor, void* mechs) {
  static const auto fn = real<OM_uint32 (*)(OM_uint32*, void*)>("gss_indicate_mechs");
  return fn ? fn(minor, mechs) : failed(minor);
}

OM_uint32 gss_release_buffer(OM_uint32* minor, void* buffer) {
  static const auto fn = real<OM_uint32 (*)(OM_uint32*, void*)>("gss_release_buffer");
  return fn ? fn(minor, buffer) : failed(minor);
}

OM_uint32 gss_release_name(OM_uint32* minor, void* name) {
  static const auto fn = real<OM_uint32 (*)(OM_uint32*, void*)>("gss_release_name");
  return fn ? fn(minor, name) : failed(minor);
}

OM_uint32 gss_release_oid_set(OM_uint32* minor, void* set) {
  static const auto fn = real<OM_uint32 (*)(OM_uint32*, void*)>("gss_release_oid_set");
  return fn ? fn(minor, set) : failed(minor);
}

}  // extern "C"
