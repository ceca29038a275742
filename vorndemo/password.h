// The deletion password: a setting taken from the environment variable VORNDEMO_PASSWORD at
// start. It is never shown, written or kept anywhere but in this module.
#pragma once

namespace vorndemo {

enum class password_setting { none, set, too_long };

// Reads the setting. An unset or empty variable, or one longer than 8 characters, leaves no
// password, and then every deletion is refused; too_long tells the caller to say so, since
// the user meant to set one.
password_setting load_password();

// Compares a typed answer with the password without regard to case, in time that does not
// depend on where the two differ. False when no password is set.
bool password_matches(const char *typed);

// Overwrites a buffer that held a typed password.
void wipe(char *buf, int size);

} // namespace vorndemo
