# Embeds the message catalogues into the library (filled in with the localization work).
