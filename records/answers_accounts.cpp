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

}  // namespace lb
