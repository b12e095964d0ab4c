/*
 * Encodes the account and credential answers, each as one flat JSON object built in its own writer
 * and returned as text.
 */
#include "records/answers_accounts.h"

#include "records/json_writer.h"

namespace lb {

std::string encode(const CredentialExistsResponse& r) {
    JsonWriter w;
    w.begin_object().field("exists", r.exists).end_object();
    return w.take();
}

std::string encode(const CredentialHelperResponse& r) {
    JsonWriter w;
    w.begin_object().field("helper", r.helper).end_object();
    return w.take();
}


// Only success is certain to be in the text. The other keys appear when their optional holds a
// value, so a reader has to test for a key instead of expecting null.
std::string encode(const OAuthSignInResponse& r) {
    JsonWriter w;
    w.begin_object()
        .field("success", r.success)
        .field_omit("token", r.token)
        .field_omit("username", r.username)
        .field_omit("email", r.email)
        .field_omit("avatar_url", r.avatar_url)
        .field_omit("error", r.error)
        .field_omit("refresh_token", r.refresh_token)
        .field_omit("expires_in", r.expires_in)
        .end_object();
    return w.take();
}


std::string encode(const OAuthAuthorizeResponse& r) {
    JsonWriter w;
    w.begin_object().field("code", r.code).field("redirect_uri", r.redirect_uri).end_object();
    return w.take();
}


// The new token goes out under access_token, whereas the sign-in answer calls it token, so the two
// objects can't be read alike.
std::string encode(const OAuthRefreshResponse& r) {
    JsonWriter w;
    w.begin_object()
        .field("success", r.success)
        .field_omit("access_token", r.access_token)
        .field_omit("refresh_token", r.refresh_token)
        .field_omit("expires_in", r.expires_in)
        .field_omit("error", r.error)
        .end_object();
    return w.take();
}

// The five keys are written unconditionally; an interval or expires_in left unset goes out as its
// default, 5 or 900.
std::string encode(const DeviceCodeResponse& r) {
    JsonWriter w;
    w.begin_object()
        .field("device_code", r.device_code)
        .field("user_code", r.user_code)
        .field("verification_uri", r.verification_uri)
        .field("interval", r.interval)
        .field("expires_in", r.expires_in)
        .end_object();
    return w.take();
}

}  // namespace lb
