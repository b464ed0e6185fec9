// Offers a visitor the résumé in the language their browser prefers, when the site is written in it and
// this page is in another: the offers are in the page already, hidden, each in its own language. Nothing
// moves away from the address asked for.
'use strict';
(() => {
  const base = (tag) => tag.toLowerCase().split('-')[0];
  const here = base(document.documentElement.lang);
  const offers = [...document.querySelectorAll('.offer[data-offer]')];
  // An old link's ?lang=fr is a preference too, the first one.
  const asked = new URLSearchParams(location.search).get('lang');
  for (const preferred of [asked, ...(navigator.languages ?? [navigator.language])].filter(Boolean)) {
    if (base(preferred) === here) return;
    const offer = offers.find((o) => o.dataset.offer.toLowerCase() === preferred.toLowerCase())
      ?? offers.find((o) => base(o.dataset.offer) === base(preferred));
    if (offer) {
      offer.hidden = false;
      return;
    }
  }
})();
