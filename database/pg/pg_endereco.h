// A PostgreSQL server's address, read by libpq's own parser: a URI
// ("postgresql://usuário:senha@servidor:porta/banco?parâmetro=valor") or a
// list of key=value pairs ("host=servidor dbname=banco user=usuário").
//
// What people see or what is saved is never the text as typed: it is the
// address rebuilt from the parts libpq read, without the password. Text that
// libpq cannot read, or reads into parts that cannot be what was meant (a
// password holding an unescaped "/" or "@" spills into the server's name),
// is refused with a reason that quotes none of it.
#ifndef ORLAN_DATABASE_PG_PG_ENDERECO_H_
#define ORLAN_DATABASE_PG_PG_ENDERECO_H_

#include <QString>

#include <string>
#include <utility>
#include <vector>

#include "database/status.h"

#ifndef Q_MOC_RUN

namespace orlan {

struct PgEndereço {
  // The keywords given and their values, in libpq's order, password
  // included: what a connection is made with.
  std::vector<std::pair<std::string, std::string>> opções;
  // The address as a URI rebuilt from those parts, without the password and
  // the SSL key's password.
  QString semSenha;
  // The values of those two, for scrubbing texts that might quote them.
  std::vector<std::string> segredos;
};

// Reads `texto` (white space around it ignored, the URI's scheme in any
// letter case). On failure kErrCannotOpen, with a message that says
// "endereço inválido" and why, without any of the text; *out untouched.
Status LerPgEndereço(const QString& texto, PgEndereço* out);

// The address `texto` as people see it and as it is saved: semSenha; for an
// address LerPgEndereço refuses, "(endereço inválido)" and none of its text.
QString PgNomeSemSenha(const QString& texto);

}  // namespace orlan

#endif  // Q_MOC_RUN

#endif  // ORLAN_DATABASE_PG_PG_ENDERECO_H_
