// The maker's web page and support address (reserved example addresses until the project has
// its own).
#pragma once

constexpr char kMakerWebPage[] = "https://stillex.example.org/";
constexpr char kMakerMail[] = "support@stillex.example.org";
