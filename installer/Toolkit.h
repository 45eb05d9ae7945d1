// What the toolkit and the libraries under it write on their own, kept where root's files belong.
#pragma once

#include <string>

// As root, keeps the toolkit's own files (the folder dialog's history) in the config folder of
// ownHome, root's own home, never in the HOME root was given: that may be another user's, with
// links of theirs in it. In a home that is not root's own (os::JudgeHome: another user's, even
// one root owns, or a refused one) the font library leaves the fonts, settings and caches there
// alone. Called before the application object is made.
void KeepToolkitOutOfOtherHomes(const std::string& ownHome);
