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

gss_OID own_oid(gss_OID oid) {
  return oid == &hostbased_service && gss().hostbased_service ? gss().hostbased_service : oid;
}

// The library's function `name` with these arguments; the failure GSSAPI
// itself reports when there is none. Looked up on each call: they are few.
template <class... A>
OM_uint32 forward(const char* name, OM_uint32* minor, A... args) {
  const Gss& g = gss();
  using Fn = OM_uint32 (*)(OM_uint32*, A...);
  if (auto fn = g.lib ? reinterpret_cast<Fn>(::dlsym(g.lib, name)) : nullptr) return fn(minor, args...);
  if (minor) *minor = 0;
  return kFailure;
}

}  // namespace

extern "C" {

OM_uint32 gss_import_name(OM_uint32* minor, void* name, gss_OID type, void* out) {
  return forward("gss_import_name", minor, name, own_oid(type), out);
}

OM_uint32 gss_init_sec_context(OM_uint32* minor, void* cred, void* ctx, void* target, gss_OID mech, OM_uint32 flags,
                               OM_uint32 time_req, void* bindings, void* input, gss_OID* actual_mech, void* output,
                               OM_uint32* ret_flags, OM_uint32* time_rec) {
  return forward("gss_init_sec_context", minor, cred, ctx, target, own_oid(mech), flags, time_req, bindings, input,
                 actual_mech, output, ret_flags, time_rec);
}

OM_uint32 gss_delete_sec_context(OM_uint32* minor, void* ctx, void* output) {
  return forward("gss_delete_sec_context", minor, ctx, output);
}

OM_uint32 gss_display_status(OM_uint32* minor, OM_uint32 status, int type, gss_OID mech, OM_uint32* message_context,
                             void* text) {
  return forward("gss_display_status", minor, status, type, own_oid(mech), message_context, text);
}

OM_uint32 gss_indicate_mechs(OM_uint32* minor, void* mechs) { return forward("gss_indicate_mechs", minor, mechs); }

OM_uint32 gss_release_buffer(OM_uint32* minor, void* buffer) { return forward("gss_release_buffer", minor, buffer); }

OM_uint32 gss_release_name(OM_uint32* minor, void* name) { return forward("gss_release_name", minor, name); }

OM_uint32 gss_release_oid_set(OM_uint32* minor, void* set) { return forward("gss_release_oid_set", minor, set); }

}  // extern "C"
