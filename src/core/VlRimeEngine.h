#pragma once

// The companion input method's pinyin engine, reduced to the handle the application may be asked
// to release. The application itself never creates one.

extern "C" {

typedef struct vl_rime_engine vl_rime_engine;

vl_rime_engine* vl_rime_engine_create(void);
// Releases an engine; a null handle is ignored.
void vl_rime_engine_destroy(vl_rime_engine* engine);

// How many engines exist (created and not yet destroyed).
int vl_rime_engine_live_count(void);
}
