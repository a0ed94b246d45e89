// KvMailRuleParties.h - the sender and recipients the rules of a policy match
// a mail by, kept with the mail: every rule's recipient split asks for them
// and for the direction they give, which the mail's items alone decide.
#ifndef SERVERTASK_KVMAILRULEPARTIES_H
#define SERVERTASK_KVMAILRULEPARTIES_H

#include <string>

class KvMailRuleParties {
 public:
  // The From address rules compare, the sender that decides the direction
  // and the recipients joined with ",".
  struct Parties {
    std::string sender;
    std::string directionSender;
    std::string recipients;
  };

  // The parties read before, or null: the mail's writers of the items they
  // come from drop them (Forget).
  const Parties* Known() const { return m_known ? &m_parties : nullptr; }
  const Parties& Keep(Parties parties);
  void Forget() { m_known = false; }

  // The direction found before for exactly this sender and these
  // recipients (a split mail asks for the covered part too).
  bool FindBound(const std::string& sender, const std::string& recipients, int* bound) const;
  void KeepBound(const std::string& sender, const std::string& recipients, int bound);

 private:
  struct Bound {
    std::string sender;
    std::string recipients;
    int bound = 0;
  };
  bool m_known = false;
  Parties m_parties;
  // A mail's rules ask for the whole list and, once split, for the part a
  // rule covers: two are enough.
  Bound m_bounds[2];
  int m_boundCount = 0;
  int m_nextBound = 0;
};

#endif  // SERVERTASK_KVMAILRULEPARTIES_H
